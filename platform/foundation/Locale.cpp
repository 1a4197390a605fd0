#include "platform/foundation/Locale.h"

#include <mutex>
#include <unicode/uloc.h>

namespace platform {

namespace {

std::mutex currentMutex;
std::optional<std::string> currentOverride;

std::string systemIdentifier() {
    std::string id = uloc_getDefault() ? uloc_getDefault() : "";
    if (id.empty() || id == "en_US_POSIX" || id == "c" || id == "C" || id == "POSIX") return "en_US";
    return id;
}

std::optional<std::string> part(const std::string& identifier,
                                std::int32_t (*get)(const char*, char*, std::int32_t, UErrorCode*)) {
    char buffer[ULOC_FULLNAME_CAPACITY];
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t length = get(identifier.c_str(), buffer, sizeof buffer, &status);
    if (U_FAILURE(status) || length <= 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

} // namespace

Locale Locale::create(std::string_view identifier) { return Locale(std::string(identifier)); }

Locale Locale::current() {
    {
        std::lock_guard lock(currentMutex);
        if (currentOverride) return Locale(*currentOverride);
    }
    return Locale(systemIdentifier());
}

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

} // namespace platform
