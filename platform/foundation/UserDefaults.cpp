#include "platform/foundation/UserDefaults.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace platform {

namespace {

std::string defaultsDomain() {
    if (auto identifier = Bundle::mainBundle()->bundleIdentifier(); identifier && AppContainer::isSafeName(*identifier))
        return *identifier;
    if (AppContainer::isSafeName(program_invocation_short_name)) return program_invocation_short_name;
    return "kestrane";
}

bool readsAsNumber(const Value& value) { return value.isNumber() || value.isString(); }

// The file is written in the binary form, as the phone writes its defaults:
// it holds any text (a server's string with control characters, which XML
// cannot carry) and any date. Files written earlier as XML are read as before.
constexpr PropertyListFormat kFileFormat = PropertyListFormat::Binary;

} // namespace

struct UserDefaults::Store {
    std::string path;
    std::string containerRoot = AppContainer::rootDirectory();
    mutable std::shared_mutex mutex;
    std::map<std::string, Value, std::less<>> values;
    std::map<std::string, Value, std::less<>> registered;
    std::uint64_t generation = 0;       // bumped by every change
    std::uint64_t savedGeneration = 0;  // the generation the file holds
    // The keys set or removed since the file last took them, each with the
    // generation of its last change. A save writes only these into the file
    // as it finds it, so that another process of the app saving the same
    // file (a relaunch while the old process still saves) keeps its keys.
    std::map<std::string, std::uint64_t, std::less<>> changedKeys;
    // What this process last wrote, and the file it made (guarded by
    // fileMutex): while the file is still that one, a save need not read it.
    std::map<std::string, Value, std::less<>> lastWritten;
    // Which file is at the path: device, inode, change time, size.
    using FileIdentity = std::tuple<dev_t, ino_t, std::int64_t, std::int64_t, off_t>;
    std::optional<FileIdentity> lastWrittenFile;
    bool leftoversRemoved = false;  // guarded by fileMutex
    bool saveScheduled = false;
    // Set by the exit-time save: from then on a change is saved at once on the
    // changing thread, since a save left to a worker could still be running
    // while the process tears down the libraries it writes with (or be cut off).
    std::atomic<bool> exiting{false};
    std::mutex fileMutex;  // one file write at a time
    // Set once the process tears its libraries down (see `close`): the XML
    // library a save reads an XML file with cleans itself up next, while other
    // threads may still be running, so nothing is written from then on.
    bool closed = false;  // guarded by fileMutex
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial("platform.UserDefaults.save");

    explicit Store(std::string filePath) : path(std::move(filePath)) { load(); }

    void load() {
        auto fm = FileManager::defaultManager();
        // A file where the folder belongs would keep every save from being written.
        const std::string directory = path.substr(0, path.rfind('/'));
        if (bool isDirectory = false; fm->fileExistsAtPath(directory, &isDirectory) && !isDirectory) {
            moveAside(directory, "it is no folder");
            return;
        }
        Error error;
        auto data = fm->contentsAtPath(path, &error);
        if (!data) {
            if (error.code != kFileReadNoSuchFileError) moveAside(path, error.localizedDescription());
            return;
        }
        auto plist = plistParse(*data, &error);
        if (!plist || !plist->isDictionary()) {
            moveAside(path, plist ? "the top level is not a dictionary" : error.localizedDescription());
            return;
        }
        for (auto& [key, value] : *plist->asDictionary()) values[key] = value;
    }

    static void moveAside(const std::string& item, const std::string& reason,
                          const char* consequence = "starting with empty defaults") {
        const std::string aside = item + ".corrupt";
        bool moved = std::rename(item.c_str(), aside.c_str()) == 0;
        std::fprintf(stderr, "warning: UserDefaults: %s cannot be read (%s); %s%s; %s\n", item.c_str(),
                     reason.c_str(), moved ? "moved aside to " : "could not move it aside", moved ? aside.c_str() : "",
                     consequence);
    }

    // Called with `mutex` held exclusively after a change. True when the
    // caller must save itself once it has let go of the lock (during exit).
    [[nodiscard]] bool changed(const std::shared_ptr<Store>& self, std::string_view key) {
        ++generation;
        if (auto it = changedKeys.find(key); it != changedKeys.end()) it->second = generation;
        else changedKeys.emplace(std::string(key), generation);
        if (exiting) return true;
        if (saveScheduled) return false;
        saveScheduled = true;
        std::weak_ptr<Store> weak = self;
        // Saved on the serial queue right away: every change made before the
        // save starts is coalesced into it. No clock is involved, so a test's
        // manual clock never holds a save back.
        queue->async([weak] {
            auto store = weak.lock();
            if (!store) return;
            {
                std::unique_lock lock(store->mutex);
                store->saveScheduled = false;
            }
            store->saveOrWarn(true);
        });
        return false;
    }

    // A save from the worker is dropped once the process exits: the exit-time
    // save has written everything, and the worker must not still be writing
    // while the libraries it writes with are torn down.
    bool save(Error* error, bool fromWorker = false) {
        std::lock_guard fileLock(fileMutex);
        if (fromWorker && exiting) return true;
        return write(error);
    }

    // A save no caller hears the outcome of (the worker's, and those made
    // while the process exits): a failure (a full disk, a read-only folder)
    // is told on stderr, and the changes stay pending.
    void saveOrWarn(bool fromWorker = false) {
        Error error;
        if (!save(&error, fromWorker)) warnUnsaved(error);
    }

    // A container that is gone altogether (an uninstalled app, a finished
    // test's clean-up) has nowhere to save to: that is not told.
    void warnUnsaved(const Error& error) const {
        if (!FileManager::defaultManager()->fileExistsAtPath(containerRoot)) return;
        std::fprintf(stderr, "warning: UserDefaults: could not save %s: %s\n", path.c_str(),
                     error.localizedDescription().c_str());
    }

    // The last save, when the process tears its libraries down: it waits for
    // a write in progress, writes the changes whose own saves have not run
    // yet, and closes the file to every later save. A change made after it,
    // in the process's last moments, stays in memory only.
    void close() {
        std::lock_guard fileLock(fileMutex);
        if (closed) return;
        Error error;
        if (!write(&error)) warnUnsaved(error);
        closed = true;
    }

    // Called with `fileMutex` held. Other processes of the app are kept out
    // by a lock on the Preferences directory while the file is read, changed
    // and replaced.
    bool write(Error* error) {
        std::map<std::string, std::optional<Value>, std::less<>> changes;  // nullopt: removed
        std::uint64_t snapshotGeneration;
        {
            std::shared_lock lock(mutex);
            if (generation == savedGeneration) return true;
            if (closed) {
                setError(error, Error::withDescription(kCocoaErrorDomain, kFileWriteUnknownError,
                                                       "The defaults cannot be saved: the process is ending."));
                return false;
            }
            for (auto& [key, keyGeneration] : changedKeys) {
                auto it = values.find(key);
                changes[key] = it == values.end() ? std::nullopt : std::optional<Value>(it->second);
            }
            snapshotGeneration = generation;
        }
        auto fm = FileManager::defaultManager();
        const std::string directory = path.substr(0, path.rfind('/'));
        // A missing Preferences directory is made again, but a container that
        // is gone altogether (a finished test's clean-up) is not brought back.
        if (!fm->fileExistsAtPath(containerRoot)) {
            setError(error, fileErrorFromErrno(ENOENT, containerRoot, true));
            return false;
        }
        // A file put in the folder's place while the app runs goes aside as
        // one found at launch does.
        if (bool isDirectory = false; fm->fileExistsAtPath(directory, &isDirectory) && !isDirectory)
            moveAside(directory, "it is no folder", "the defaults are saved in a new folder");
        if (!fm->createDirectoryAtPath(directory, true, error)) return false;
        const int lockFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lockFd < 0) {
            setError(error, fileErrorFromErrno(errno, directory, true));
            return false;
        }
        const bool locked = lockFolder(lockFd);
        if (locked && !leftoversRemoved) {
            removeLeftoverTemporaries(directory);
            leftoversRemoved = true;
        }
        // The file as the last save of any process left it; when it is gone
        // (taken away while the app runs) or cannot be read, everything this
        // process holds is written again.
        std::map<std::string, Value, std::less<>> merged;
        if (lastWrittenFile && fileIdentity() == lastWrittenFile) {
            merged = std::move(lastWritten);
        } else if (auto data = fm->contentsAtPath(path)) {
            auto plist = plistParse(*data);
            if (plist && plist->isDictionary())
                for (auto& [key, value] : *plist->asDictionary()) merged[key] = value;
            else merged = valuesNow();
        } else {
            merged = valuesNow();
        }
        for (auto& [key, value] : changes) {
            if (value) merged[key] = std::move(*value);
            else merged.erase(key);
        }
        Dictionary snapshot;
        for (auto& [key, value] : merged) snapshot.set(key, value);
        auto data = plistWrite(Value(std::move(snapshot)), kFileFormat, error);
        const bool written = data && fm->writeData(*data, path, true, error);
        lastWrittenFile = written ? fileIdentity() : std::nullopt;
        ::close(lockFd);
        if (!written) return false;
        lastWritten = std::move(merged);
        std::unique_lock lock(mutex);
        savedGeneration = std::max(savedGeneration, snapshotGeneration);
        std::erase_if(changedKeys, [&](const auto& entry) { return entry.second <= snapshotGeneration; });
        return true;
    }

    // A save holds the folder's lock for one small write. A lock held much
    // longer belongs to a process stopped half-way through its save (a
    // debugger, a suspended app): the save goes on without it rather than
    // wait for ever. False when the lock was not had.
    static bool lockFolder(int fd) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "warning: UserDefaults: another process has held the lock of the defaults "
                                     "folder for 2 s; saving without it\n");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The file is written to a temporary next to it (".<name>.XXXXXX") and
    // renamed into place, all under the folder's lock: a temporary found
    // while holding the lock was left by a process killed half-way through
    // its save, and nothing will ever take it up.
    void removeLeftoverTemporaries(const std::string& directory) const {
        const std::string prefix = "." + path.substr(path.rfind('/') + 1) + ".";
        auto names = FileManager::defaultManager()->contentsOfDirectoryAtPath(directory);
        if (!names) return;
        for (const auto& name : *names)
            if (name.size() == prefix.size() + 6 && name.starts_with(prefix))
                ::unlink((directory + "/" + name).c_str());
    }

    std::map<std::string, Value, std::less<>> valuesNow() const {
        std::shared_lock lock(mutex);
        return values;
    }

    // Which file is at `path` now.
    std::optional<FileIdentity> fileIdentity() const {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return std::tuple{info.st_dev, info.st_ino, static_cast<std::int64_t>(info.st_ctim.tv_sec),
                          static_cast<std::int64_t>(info.st_ctim.tv_nsec), info.st_size};
    }

    Value find(std::string_view key) const {
        std::shared_lock lock(mutex);
        if (auto it = values.find(key); it != values.end()) return it->second;
        if (auto it = registered.find(key); it != registered.end()) return it->second;
        return Value();
    }
};

namespace {

// The standard defaults' store once made (it is never destroyed).
std::atomic<UserDefaults::Store*> gStandardStore{nullptr};

// Runs when the process tears its libraries down, after every exit handler.
// A program's or library's destructors run before those of the libraries it
// links with, so this runs before the XML library cleans itself up.
[[gnu::destructor]] void closeStandardStore() {
    if (auto* store = gStandardStore.load()) store->close();
}

} // namespace

UserDefaults::UserDefaults(std::shared_ptr<Store> store) : store_(std::move(store)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    // Made once and never destroyed, so the exit-time save can always reach it.
    static std::shared_ptr<UserDefaults>* instance = [] {
        auto path = AppContainer::preferencesDirectory() + "/" + defaultsDomain() + ".plist";
        auto* made = new std::shared_ptr<UserDefaults>(std::make_shared<UserDefaults>(std::make_shared<Store>(path)));
        gStandardStore = (*made)->store_.get();
        std::atexit([] {
            (*instance)->store_->exiting = true;
            (*instance)->store_->saveOrWarn();
        });
        return made;
    }();
    return *instance;
}

std::shared_ptr<UserDefaults> UserDefaults::create() { return std::make_shared<UserDefaults>(standard()->store_); }

void UserDefaults::registerDefaults(const Dictionary& registrationDictionary) {
    std::unique_lock lock(store_->mutex);
    for (auto& [key, value] : registrationDictionary) store_->registered[key] = value;
}

Value UserDefaults::objectForKey(std::string_view key) const { return store_->find(key); }

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    Value value = store_->find(key);
    if (auto* text = value.asString()) return *text;
    if (value.isNumber()) return value.stringValue();
    return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
    Value value = store_->find(key);
    return readsAsNumber(value) && value.boolValue();
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
    Value value = store_->find(key);
    return readsAsNumber(value) ? value.integerValue() : 0;
}

double UserDefaults::doubleForKey(std::string_view key) const {
    Value value = store_->find(key);
    return readsAsNumber(value) ? value.doubleValue() : 0;
}

float UserDefaults::floatForKey(std::string_view key) const { return static_cast<float>(doubleForKey(key)); }

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    Value value = store_->find(key);
    if (auto* array = value.asArray()) return *array;
    return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    Value value = store_->find(key);
    if (auto* dictionary = value.asDictionary()) return *dictionary;
    return std::nullopt;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
    Value value = store_->find(key);
    if (auto* data = value.asData()) return *data;
    return std::nullopt;
}

bool UserDefaults::setObjectForKey(const Value& value, std::string_view key, Error* error) {
    // The key is checked together with the value: both end up in the file.
    if (!isValidPropertyList(Value(Dictionary{{std::string(key), value}}), kFileFormat, error)) return false;
    std::unique_lock lock(store_->mutex);
    auto it = store_->values.find(key);
    if (it == store_->values.end()) store_->values.emplace(std::string(key), value);
    else it->second = value;
    const bool saveNow = store_->changed(store_, key);
    lock.unlock();
    if (saveNow) store_->saveOrWarn();
    return true;
}

void UserDefaults::setBoolForKey(bool value, std::string_view key) { setObjectForKey(Value(value), key); }
void UserDefaults::setIntegerForKey(std::int64_t value, std::string_view key) { setObjectForKey(Value(value), key); }
void UserDefaults::setDoubleForKey(double value, std::string_view key) { setObjectForKey(Value(value), key); }
void UserDefaults::setFloatForKey(float value, std::string_view key) { setObjectForKey(Value(value), key); }

void UserDefaults::removeObjectForKey(std::string_view key) {
    std::unique_lock lock(store_->mutex);
    auto it = store_->values.find(key);
    if (it == store_->values.end()) return;
    store_->values.erase(it);
    const bool saveNow = store_->changed(store_, key);
    lock.unlock();
    if (saveNow) store_->saveOrWarn();
}

bool UserDefaults::synchronize(Error* error) { return store_->save(error); }

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::shared_lock lock(store_->mutex);
    Dictionary result;
    for (auto& [key, value] : store_->registered) result.set(key, value);
    for (auto& [key, value] : store_->values) result.set(key, value);
    return result;
}

const std::string& UserDefaults::filePath() const { return store_->path; }

} // namespace platform
