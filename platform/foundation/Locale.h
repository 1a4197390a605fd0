#pragma once
// Locale: a locale identifier ("en_US", "de_DE", "ar_EG@numbers=latn") and
// the device's current locale, which tests and settings may change.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Locale {
public:
    // Any identifier is accepted, as the platform does; ICU falls back to
    // the root locale's data for languages it does not know.
    static Locale create(std::string_view identifier);

    // The device's locale: the one last set, else the system's ("en_US" when
    // the system has only the POSIX locale).
    static Locale current();
    static void setCurrent(std::string_view identifier);
    static void resetCurrent();

    const std::string& identifier() const { return identifier_; }
    // "en" of "en_US"; nullopt when there is none.
    std::optional<std::string> languageCode() const;
    // "US" of "en_US"; nullopt when there is none.
    std::optional<std::string> countryCode() const;
    // The currency of the locale: its "@currency=" keyword, else its
    // country's ("USD" of "en_US"); nullopt when it has neither.
    std::optional<std::string> currencyCode() const;

    bool operator==(const Locale& other) const { return identifier_ == other.identifier_; }

private:
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
    std::string identifier_;
};

} // namespace platform
