#pragma once
// FileManager and FileHandle: the file operations the app and the SDK use,
// with failures reported as Error values of the platform's file error codes
// (see AppContainer.h) rather than exceptions.
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct FileAttributes {
    enum class Type { Regular, Directory, SymbolicLink, Other };
    Type type = Type::Other;
    std::uint64_t fileSize = 0;
    Date creationDate;      // birth time when the file system records it, else the earlier of change/modification
    Date modificationDate;
    std::uint32_t posixPermissions = 0;
};

struct FileSystemAttributes {
    std::uint64_t systemSize = 0;      // total bytes
    std::uint64_t systemFreeSize = 0;  // bytes available to this process
};

class FileManager {
public:
    static std::shared_ptr<FileManager> defaultManager();

    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;
    // The item exists and its directory lets us remove entries.
    bool isDeletableFileAtPath(const std::string& path) const;

    // An existing directory is success with intermediates, an error without.
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error = nullptr);
    // Attributes of the item itself (a symbolic link is not followed).
    std::optional<FileAttributes> attributesOfItemAtPath(const std::string& path, Error* error = nullptr) const;
    std::optional<FileSystemAttributes> attributesOfFileSystemForPath(const std::string& path,
                                                                      Error* error = nullptr) const;
    // Removes a file, link or whole directory tree.
    bool removeItemAtPath(const std::string& path, Error* error = nullptr);
    // Moves an item; fails when something already exists at `toPath`.
    bool moveItemAtPath(const std::string& fromPath, const std::string& toPath, Error* error = nullptr);
    // Names of the entries of a directory (no "." or ".."), sorted.
    std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(const std::string& path,
                                                                      Error* error = nullptr) const;

    std::optional<Data> contentsAtPath(const std::string& path, Error* error = nullptr) const;
    // Writes a file; `atomically` writes a temporary file next to it, flushes
    // it and renames it into place, so readers see the old or the new file whole.
    bool writeData(const Data& data, const std::string& path, bool atomically, Error* error = nullptr);
    bool writeData(std::string_view bytes, const std::string& path, bool atomically, Error* error = nullptr);
};

// An Error for a failed system call on `path`, with the platform's file error
// code for `errnoValue` (read or write flavour) and the system's message.
Error fileErrorFromErrno(int errnoValue, const std::string& path, bool writing);

// A handle on an open file for writing. Writes happen at the current offset;
// failures (short writes, a full disk, a closed handle) are Errors.
class FileHandle {
public:
    // nullptr (and *error) when the file does not exist or cannot be opened.
    static std::shared_ptr<FileHandle> forWritingAtPath(const std::string& path, Error* error = nullptr);
    // Wraps an open descriptor; the handle closes it.
    explicit FileHandle(int fd, std::string path);
    ~FileHandle();
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    std::uint64_t offsetInFile() const;
    // Moves to the end; answers the new offset.
    std::uint64_t seekToEndOfFile();
    bool seekToFileOffset(std::uint64_t offset, Error* error = nullptr);
    bool writeData(const Data& data, Error* error = nullptr);
    bool writeData(std::string_view bytes, Error* error = nullptr);
    bool truncateFileAtOffset(std::uint64_t offset, Error* error = nullptr);
    bool synchronizeFile(Error* error = nullptr);
    void closeFile();
    bool isClosed() const;

private:
    mutable std::mutex mutex_;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::string path_;
};

} // namespace platform
