/*
 * Works out the preferred languages and registers them as a fallback in the standard user
 * defaults. A list set explicitly wins; otherwise the environment is read afresh on each request,
 * so nothing is cached. Setting a list stores it under the mutex and then publishes it.
 */
#include "platform/services/LanguagePreferences.h"

#include "platform/foundation/UserDefaults.h"

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// The set flag separates two cases that a null languages field alone would confuse: nothing chosen
// yet, so the environment is used, and an explicit choice of no list.
struct Model {
    std::mutex mutex;
    bool set = false;
    std::optional<std::vector<std::string>> languages;
};

Model& model() {
    static Model* instance = new Model();
    return *instance;
}

// "en_GB.UTF-8" → "en-GB"; "C" and "POSIX" name no language.
std::optional<std::string> languageFromLocaleName(std::string name) {
    if (auto at = name.find_first_of(".@"); at != std::string::npos) name.resize(at);
    if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
    for (char& c : name)
        if (c == '_') c = '-';
    return name;
}

// LANGUAGE is a colon-separated priority list: "en_GB:C:de" gives "en-GB" and "de", as C and empty
// entries are skipped.
std::vector<std::string> systemLanguages() {
    std::vector<std::string> result;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string rest = list;
        while (!rest.empty()) {
            auto colon = rest.find(':');
            if (auto language = languageFromLocaleName(rest.substr(0, colon))) result.push_back(*language);
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        }
    }
    // The fallback also runs when LANGUAGE held no usable entry. A non-empty LC_ALL hides LANG
    // even if it names no language: with LC_ALL=C and LANG=de_DE the result is empty.
    if (result.empty()) {
        const char* lang = std::getenv("LC_ALL");
        if (!lang || !*lang) lang = std::getenv("LANG");
        if (lang)
            if (auto language = languageFromLocaleName(lang)) result.push_back(*language);
    }
    return result;
}

std::optional<std::vector<std::string>> currentList() {
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (m.set) return m.languages;
    auto languages = systemLanguages();
    if (languages.empty()) return std::nullopt;
    return languages;
}

} // namespace

std::vector<std::string> LanguagePreferences::preferredLanguages() { return currentList().value_or(std::vector<std::string>{}); }

void LanguagePreferences::publish() {
    Value value;
    // An explicitly set empty list is still published, as an empty array; with nullopt the value
    // stays null.
    if (auto list = currentList()) {
        Array array;
        for (auto& language : *list) array.emplace_back(language);
        value = Value(std::move(array));
    }
    // A null registration hides the key.
    UserDefaults::standard()->registerDefaults(Dictionary{{kAppleLanguagesKey, value}});
}

void LanguagePreferences::setPreferredLanguages(std::optional<std::vector<std::string>> languages) {
    {
        // The lock lives in this inner block because publish() reaches currentList(), which takes
        // the same non-recursive mutex.
        auto& m = model();
        std::lock_guard lock(m.mutex);
        m.set = true;
        m.languages = std::move(languages);
    }
    publish();
}

} // namespace platform
