#include "symbolication/CSYMGenerator.h"

#include "platform/Files.h"
#include "symbolication/KVNCSYMGeneratorUtilities.h"
#include "symbolication/KVNSymbolProcessor.h"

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

} // namespace

std::map<std::string, std::string>
CSYMGenerator::generateCSYMsFromDSYMAtPath(const std::string& path) {
    std::map<std::string, std::string> result;
    KVNSymbolProcessor::writeFormattedDataVersion(
        1, path,
        [&](KVNSymbolSourceType, const KVNSymbolProcessor::UUIDString& uuid,
            const std::string& architecture,
            const platform::ErrorPtr& error) -> std::unique_ptr<TextSink> {
            if (error || !uuid) {
                return nullptr;
            }
            const std::string file =
                KVNCSYMGeneratorUtilities::csymPathForArchitecture(architecture, *uuid, path);
            return std::make_unique<CSYMFileSink>(
                file, [&result, uuid, architecture] { result[*uuid] = architecture; });
        });
    return result;
}

} // namespace symbolication
