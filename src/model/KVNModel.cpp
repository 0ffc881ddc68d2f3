/*
 * Provides the model base's process-wide context and date parsing, plus the organisation API-key
 * check. The context is guarded by one mutex and can be set only while it is empty. Each date
 * parse opens its own strict ICU formatter, fixed to the en_US_POSIX locale and UTC.
 */
#include "model/KVNModel.h"

#include "platform/Assert.h"
#include "platform/Unicode.h"

#include <memory>
#include <mutex>
#include <unicode/udat.h>
#include <unicode/ustring.h>

namespace {

std::mutex gContextMutex;
std::shared_ptr<void> _modelGlobalContext;

struct DateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

} // namespace

void KVNModel::setGlobalContext(std::shared_ptr<void> context) {
    std::lock_guard<std::mutex> lock(gContextMutex);
    // Only the first non-null context sticks; setting null while empty leaves it empty, so a later
    // call can still set it.
    if (!_modelGlobalContext) {
        _modelGlobalContext = std::move(context);
    }
}

std::shared_ptr<void> KVNModel::globalContext() {
    std::lock_guard<std::mutex> lock(gContextMutex);
    MAPSEND_ASSERT(_modelGlobalContext);
    return _modelGlobalContext;
}

void KVNModel::takePropertiesFromWebResponse(const nlohmann::json&) {}

KVNModel::Date KVNModel::dateFromString(const std::string& text, Date defaultDate) {
    UErrorCode status = U_ZERO_ERROR;
    // The quoted literals fix the separators, and Z accepts zone offsets such as +0200.
    std::u16string pattern = u"yyyy'-'MM'-'dd'T'HH':'mm':'ssZ";
    std::unique_ptr<UDateFormat, DateFormatCloser> format(
        udat_open(UDAT_PATTERN, UDAT_PATTERN, "en_US_POSIX", u"UTC", -1, pattern.data(),
                  static_cast<int32_t>(pattern.size()), &status));
    if (U_FAILURE(status)) {
        return defaultDate;
    }
    udat_setLenient(format.get(), false);
    // One UTF-16 unit per input byte plus a terminator is always enough, because UTF-8 never uses
    // fewer bytes than UTF-16 uses units for the same text.
    std::u16string utf16(text.size() + 1, u'\0');
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) {
        return defaultDate;
    }
    // The whole text must be used up, as the platform's formatter requires.
    int32_t position = 0;
    const UDate millis = udat_parse(format.get(), utf16.data(), length, &position, &status);
    if (U_FAILURE(status) || position != length) {
        return defaultDate;
    }
    // UDate counts milliseconds as a double; duration_cast converts it to the clock's duration and
    // truncates any finer fraction.
    return Date(std::chrono::duration_cast<Date::duration>(
        std::chrono::duration<double, std::milli>(millis)));
}

bool KVNOrganization::validAPIKey(const std::optional<std::string>& key) {
    // The length is counted in UTF-16 units, not bytes: a 40-character ASCII key passes, and
    // non-ASCII text is measured in code units.
    return key.has_value() && platform::CountUTF16Units(*key) == 40;
}
