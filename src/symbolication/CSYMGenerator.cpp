#include "symbolication/CSYMGenerator.h"

#include "platform/Files.h"
#include "symbolication/KVNCSYMGeneratorUtilities.h"
#include "symbolication/KVNSymbolProcessor.h"

namespace symbolication {

std::map<std::string, std::string>
CSYMGenerator::generateCSYMsFromDSYMAtPath(const std::string& path) {
    std::map<std::string, std::string> result;
    KVNSymbolProcessor::enumerateFormattedDataVersion(
        1, path,
        [&](KVNSymbolSourceType, const KVNSymbolProcessor::UUIDString& uuid,
            const std::string& architecture, const std::string& data,
            const platform::ErrorPtr& error) {
            if (error || !uuid) {
                return;
            }
            const std::string file =
                KVNCSYMGeneratorUtilities::csymPathForArchitecture(architecture, *uuid, path);
            if (platform::WriteFileAtomically(file, data)) {
                result[*uuid] = architecture;
            }
        });
    return result;
}

} // namespace symbolication
