#include "symbolication/CSYMGenerator.h"

#include "platform/Files.h"
#include "symbolication/KVNCSYMGeneratorUtilities.h"
#include "symbolication/KVNSymbolProcessor.h"
#include "symbolication/ProcessorSupport.h"

namespace symbolication {

namespace {

// A cSYM file that appears, whole, only when its text was written to the end.
class CSYMFileSink final : public TextSink {
public:
    CSYMFileSink(const std::string& path, std::function<void()> written)
        : writer_(path), written_(std::move(written)) {}
    bool write(std::string_view bytes) override { return writer_.write(bytes); }
    void close() override {
        if (writer_.commit()) {
            written_();
        }
    }

private:
    platform::AtomicFileWriter writer_;
    std::function<void()> written_;
};

// The submission looks a slice's cSYM up under the Mach-O reader's name for it, while the text's
// header calls every 64-bit ARM variant "arm64"; the file takes the reader's name so that an
// arm64e slice is found too.
std::map<std::string, std::string> ReaderNamesByUUID(const std::string& path) {
    std::map<std::string, std::string> names;
    if (const auto file = KVNSymbolProcessor::executablePathForInputPath(path)) {
        for (const auto& [uuid, architecture] : detail::ReaderSlices(*file)) {
            if (uuid) {
                names.emplace(*uuid, architecture);
            }
        }
    }
    return names;
}

} // namespace

std::map<std::string, std::string>
CSYMGenerator::generateCSYMsFromDSYMAtPath(const std::string& path) {
    std::map<std::string, std::string> result;
    const auto readerNames = ReaderNamesByUUID(path);
    KVNSymbolProcessor::writeFormattedDataVersion(
        1, path,
        [&](KVNSymbolSourceType, const KVNSymbolProcessor::UUIDString& uuid,
            const std::string& architecture,
            const platform::ErrorPtr& error) -> std::unique_ptr<TextSink> {
            if (error || !uuid) {
                return nullptr;
            }
            const auto named = readerNames.find(*uuid);
            const std::string file = KVNCSYMGeneratorUtilities::csymPathForArchitecture(
                named != readerNames.end() ? named->second : architecture, *uuid, path);
            return std::make_unique<CSYMFileSink>(
                file, [&result, uuid, architecture] { result[*uuid] = architecture; });
        });
    return result;
}

} // namespace symbolication
