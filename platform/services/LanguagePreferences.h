#pragma once
// LanguagePreferences: the user's preferred languages, as the system shows
// them to apps in the "AppleLanguages" array of the global defaults domain.
// The standard user defaults see that array as a fallback value (an app's own
// value of the key wins). publish() puts the current list there; the list is
// taken from $LANGUAGE / $LANG ("en_GB.UTF-8" → "en-GB") until a test sets one.
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kAppleLanguagesKey = "AppleLanguages";

class LanguagePreferences {
public:
    // The list; empty when the system names none.
    static std::vector<std::string> preferredLanguages();
    // Registers the list with the standard user defaults (no list: the key is absent).
    static void publish();

    // ---- Device model ----
    // Sets the list (nullopt: no list at all) and publishes it.
    static void setPreferredLanguages(std::optional<std::vector<std::string>> languages);
};

} // namespace platform
