#include "cli/Run.h"
#include "symbolication/KVNSymbolProcessor.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The symbolication component is loaded before the command line is read.
    symbolication::KVNSymbolProcessor::load();
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return cli::run(arguments);
}
