#pragma once

#include <string>

namespace symbolication {

class KVNCSYMGeneratorUtilities {
public:
    // Where the cSYM of one slice lives: "<architecture>-<uuid>.csym" in the directory that
    // holds the dSYM. The generator writes it there and the submission finds it there again.
    static std::string csymPathForArchitecture(const std::string& architecture,
                                               const std::string& uuid,
                                               const std::string& dsymPath);
};

} // namespace symbolication
