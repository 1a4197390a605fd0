/*
 * Loads an archived value from the user defaults and discards it when it cannot be decoded. Both
 * kinds of damage, a value that is not data and data that does not unarchive, end in the same drop
 * routine, so a caller sees one empty result for absent and damaged alike.
 */
#include "sdk/foundation/DVAStoredArchive.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVALogger.h"

#include <string>

std::optional<platform::Value> DVAReadStoredArchive(std::string_view key, std::string_view what) {
    const platform::Value stored = platform::UserDefaults::standard()->objectForKey(key);
    // Absence is a normal state, so it returns without logging. After a drop, the next read ends
    // here too.
    if (stored.isNull()) return std::nullopt;
    const platform::Data* data = stored.asData();
    if (!data) {
        DVADropDamagedStoredValue(key, what, "it is no archive");
        return std::nullopt;
    }
    platform::Error error;
    auto root = platform::KeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    if (!root) DVADropDamagedStoredValue(key, what, error.localizedDescription());
    return root;
}

void DVADropDamagedStoredValue(std::string_view key, std::string_view what, std::string_view reason) {
    auto defaults = platform::UserDefaults::standard();
    DVALogger::sharedInstance()->logPublicMessage(platform::format(
        "The saved %@ in %@ (key %@) cannot be read (%@); it is dropped and the defaults are used.",
        {std::string(what), defaults->filePath(), std::string(key), std::string(reason)}));
    defaults->removeObjectForKey(key);
}
