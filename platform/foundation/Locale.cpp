/*
 * Wraps an identifier string and asks ICU for its parts when they are wanted, so a Locale holds no
 * parsed state. The current locale is a process-wide override guarded by currentMutex, with ICU's
 * default as the fallback. Callers get their own copy, so a later setCurrent does not alter a
 * Locale they already hold.
 */
#include "platform/foundation/Locale.h"

#include <mutex>
#include <unicode/ucurr.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace platform {

namespace {

std::mutex currentMutex;
std::optional<std::string> currentOverride;

std::string systemIdentifier() {
    std::string id = uloc_getDefault() ? uloc_getDefault() : "";
    if (id.empty() || id == "en_US_POSIX" || id == "c" || id == "C" || id == "POSIX") return "en_US";
    return id;
}

// Runs one of ICU's getters into a local buffer. A length of 0 means the part is absent, as with
// the country of "de", and becomes nullopt.
std::optional<std::string> part(const std::string& identifier,
                                std::int32_t (*get)(const char*, char*, std::int32_t, UErrorCode*)) {
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = get(identifier.c_str(), buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace

// The text is kept as given, so "en-US" and "en_US" compare as different.
Locale Locale::create(std::string_view identifier) { return Locale(std::string(identifier)); }

Locale Locale::current() {
    {
        std::lock_guard lock(currentMutex);
        if (currentOverride) return Locale(*currentOverride);
    }
    return Locale(systemIdentifier());
}

// An empty identifier still counts as an override; resetCurrent is what brings the system's locale
// back.
void Locale::setCurrent(std::string_view identifier) {
    std::lock_guard lock(currentMutex);
    currentOverride = std::string(identifier);
}

void Locale::resetCurrent() {
    std::lock_guard lock(currentMutex);
    currentOverride.reset();
}

std::optional<std::string> Locale::languageCode() const { return part(identifier_, uloc_getLanguage); }
std::optional<std::string> Locale::countryCode() const { return part(identifier_, uloc_getCountry); }

std::optional<std::string> Locale::currencyCode() const {
    // A bare language names no country, and so no currency.
    if (!countryCode() && identifier_.find("currency=") == std::string::npos) return std::nullopt;
    UChar buffer[8];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t length = ucurr_forLocale(identifier_.c_str(), buffer, 8, &status);
    // Requiring a length below 8 keeps the copy within code. The explicit length is used
    // afterwards, because u_UCharsToChars adds no terminator.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length >= 8) return std::nullopt;
    char code[8];
    u_UCharsToChars(buffer, code, length);
    return std::string(code, static_cast<std::size_t>(length));
}

} // namespace platform
