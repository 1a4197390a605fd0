#pragma once
// UserDefaults: the app's persistent key-value settings. `standard()` keeps
// them as a binary property list in Library/Preferences/<bundle id>.plist
// (a file written as XML is read too, and written binary at the next save).
//
// Safe from any thread: a write is seen at once by every reader; it reaches
// the file shortly after (one coalesced write on a serial queue), and always
// at `synchronize()` and at normal process exit. The file is replaced
// atomically. A save writes the keys this process set or removed into the
// file as it finds it, under a lock on the Preferences folder, so that the
// keys another process of the app saved in the meantime (a relaunch while the
// old process still saves) are kept: for each key the last save wins (a lock
// held for over 2 s, by a process stopped half-way, is not waited for). What
// other processes save is not read back into this one. When the file is gone
// or cannot be read at a save, all of this process's defaults are written
// again. A corrupt or unreadable file (or a file in the place of its folder)
// is moved aside to "<file>.corrupt" with a warning on stderr, and the
// defaults start empty; a file put in the folder's place while the app runs
// is moved aside at the next save.
//
// At exit: once the exit handlers run, a change is saved at once on the
// thread that makes it. When the process then tears its libraries down (after
// every exit handler, while other threads may still run), a last save writes
// what is pending and the file is closed, before the XML library (which reads
// a file written as XML) cleans itself up; a change made after that stays in
// memory only, and `synchronize()` fails.
//
// Values must be property-list values: null, objects, text that is not
// UTF-8 and dates that are not finite are refused with an Error and change
// nothing. Any other text (control characters too) and any date are kept.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class UserDefaults : public Object {
public:
    // The shared defaults of the app.
    static std::shared_ptr<UserDefaults> standard();
    // Another handle on the app's defaults (they share one store with standard()).
    static std::shared_ptr<UserDefaults> create();

    // Fallback values: seen when the app's own domain lacks a key; never saved.
    void registerDefaults(const Dictionary& registrationDictionary);

    // The stored value, else the registered one, else null.
    Value objectForKey(std::string_view key) const;
    // A string as is, a number as its text; nullopt for anything else.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Numbers and strings with the platform's readings; anything else NO / 0.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    std::optional<Data> dataForKey(std::string_view key) const;

    // Stores a property-list value; false and *error (nothing changed) otherwise.
    bool setObjectForKey(const Value& value, std::string_view key, Error* error = nullptr);
    void setBoolForKey(bool value, std::string_view key);
    void setIntegerForKey(std::int64_t value, std::string_view key);
    void setDoubleForKey(double value, std::string_view key);
    void setFloatForKey(float value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Writes pending changes now; false and *error when the file cannot be written.
    bool synchronize(Error* error = nullptr);

    // The registered values overlaid with the stored ones.
    Dictionary dictionaryRepresentation() const;
    // The file the defaults live in.
    const std::string& filePath() const;

    struct Store;
    explicit UserDefaults(std::shared_ptr<Store> store);

private:
    std::shared_ptr<Store> store_;
};

} // namespace platform
