/*
 * Wraps POSIX and std::filesystem calls so that a failure comes back as a false or empty result
 * plus an Error built by fileErrorFromErrno. FileManager holds no state and works on paths, while
 * FileHandle owns one descriptor and keeps a cached offset beside it, both guarded by its mutex.
 * Path writes and handle writes share writeAll, which leaves errno set for its caller. That errno
 * is copied before any cleanup call, because close, unlink or lseek may overwrite it.
 */
#include "platform/foundation/FileManager.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// Joins the two parts into fractional seconds: tv_sec 10 with tv_nsec 500000000 gives 10.5.
Date dateOf(const struct statx_timestamp& ts) {
    return Date{static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9};
}

// "docs/a.txt" gives "docs". A bare "a.txt" has an empty parent, which access() would reject, so
// "." stands in for the current directory.
std::string parentOf(const std::string& path) {
    auto parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

// Writes all bytes, retrying short writes and interrupts; false with errno set on failure.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            // Interrupted before any byte was taken, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        // A zero return sets no errno and would keep the loop spinning, so it becomes an I/O error
        // that callers can report.
        if (written == 0) {
            errno = EIO;
            return false;
        }
        // A short write only advances the window: if 4 of 10 bytes were taken, the next pass
        // offers the remaining 6.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeFileAtomically(const std::uint8_t* bytes, std::size_t size, const std::string& path, Error* error) {
    std::filesystem::path target(path);
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems. For "docs/a.txt" the template is "docs/.a.txt.XXXXXX"; mkstemp replaces the X's in
    // place, so temp then holds the real name that rename and unlink need.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        setError(error, fileErrorFromErrno(errno, path, true));
        return false;
    }
    // mkstemp creates the file readable by its owner only, hence the fchmod. The fsync must come
    // before the rename, or a crash could leave the final name pointing at data that never reached
    // the disk. The chain stops at the first failure, which keeps that call's errno.
    bool ok = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    int savedErrno = errno;
    // close runs in either case and may itself report a delayed write error. Testing ok keeps an
    // earlier failure's errno from being replaced.
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // Reached with a complete, flushed file only; until this call succeeds, an existing target is
    // untouched.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        setError(error, fileErrorFromErrno(savedErrno, path, true));
    }
    return ok;
}

// O_TRUNC empties an existing file before the first byte is written, so a failure can leave it
// empty or partly written. The 0644 mode, reduced by the umask, applies to a newly created file;
// an existing one keeps its mode.
bool writeFileInPlace(const std::uint8_t* bytes, std::size_t size, const std::string& path, Error* error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        setError(error, fileErrorFromErrno(errno, path, true));
        return false;
    }
    bool ok = writeAll(fd, bytes, size);
    int savedErrno = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) setError(error, fileErrorFromErrno(savedErrno, path, true));
    return ok;
}

} // namespace

// The same errno maps to different codes by direction: ENOSPC is out-of-space when writing but an
// unknown error when reading. The path is stored under its own key as well as in the sentence, so
// callers need not parse the text.
Error fileErrorFromErrno(int errnoValue, const std::string& path, bool writing) {
    int code;
    switch (errnoValue) {
    case ENOENT: code = writing ? kFileNoSuchFileError : kFileReadNoSuchFileError; break;
    case EACCES:
    case EPERM: code = writing ? kFileWriteNoPermissionError : kFileReadNoPermissionError; break;
    case ENAMETOOLONG: code = writing ? kFileWriteInvalidFileNameError : kFileReadInvalidFileNameError; break;
    case EEXIST:
    case ENOTEMPTY: code = writing ? kFileWriteFileExistsError : kFileReadUnknownError; break;
    case ENOSPC:
    case EDQUOT: code = writing ? kFileWriteOutOfSpaceError : kFileReadUnknownError; break;
    case EROFS: code = writing ? kFileWriteVolumeReadOnlyError : kFileReadUnknownError; break;
    default: code = writing ? kFileWriteUnknownError : kFileReadUnknownError; break;
    }
    Error error = Error::withDescription(kCocoaErrorDomain, code,
                                         "The file \u201c" + path + "\u201d: " + std::strerror(errnoValue));
    error.userInfo.set(kFilePathErrorKey, path);
    return error;
}

// ---- FileManager ----

std::shared_ptr<FileManager> FileManager::defaultManager() {
    // Never destroyed: saves still running on worker threads at exit use it.
    static const auto* manager = new std::shared_ptr<FileManager>(std::make_shared<FileManager>());
    return *manager;
}

bool FileManager::fileExistsAtPath(const std::string& path) const { return fileExistsAtPath(path, nullptr); }

// stat follows symbolic links, so a link whose target is gone counts as not existing. When the
// result is false, *isDirectory is left as the caller set it.
bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

// Removing an entry changes its directory, so write and search permission are checked on the
// parent and not on the item. lstat lets a dangling link count as an item.
bool FileManager::isDeletableFileAtPath(const std::string& path) const {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    return ::access(parentOf(path).c_str(), W_OK | X_OK) == 0;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error) {
    if (!withIntermediateDirectories) {
        if (::mkdir(path.c_str(), 0755) != 0) {
            setError(error, fileErrorFromErrno(errno, path, true));
            return false;
        }
        return true;
    }
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        setError(error, fileErrorFromErrno(code.value(), path, true));
        return false;
    }
    // create_directories may have found something already there, so success also requires that a
    // directory is visible at the path. A link to a directory passes, because fileExistsAtPath
    // follows it.
    bool isDirectory = false;
    if (!fileExistsAtPath(path, &isDirectory) || !isDirectory) {
        setError(error, fileErrorFromErrno(EEXIST, path, true));
        return false;
    }
    return true;
}

std::optional<FileAttributes> FileManager::attributesOfItemAtPath(const std::string& path, Error* error) const {
    // statx is used because plain stat carries no birth time.
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        setError(error, fileErrorFromErrno(errno, path, false));
        return std::nullopt;
    }
    FileAttributes attributes;
    if (S_ISREG(info.stx_mode)) attributes.type = FileAttributes::Type::Regular;
    else if (S_ISDIR(info.stx_mode)) attributes.type = FileAttributes::Type::Directory;
    else if (S_ISLNK(info.stx_mode)) attributes.type = FileAttributes::Type::SymbolicLink;
    attributes.fileSize = info.stx_size;
    attributes.modificationDate = dateOf(info.stx_mtime);
    // The returned mask tells whether the file system supplied a birth time. Without one, a change
    // time of 200 and a modification time of 100 give a creation date of 100, so creation is not
    // later than modification.
    if (info.stx_mask & STATX_BTIME) attributes.creationDate = dateOf(info.stx_btime);
    else attributes.creationDate = std::min(dateOf(info.stx_ctime), attributes.modificationDate);
    // Drops the file-type bits and keeps the permission, set-id and sticky bits: 0100644 becomes
    // 0644.
    attributes.posixPermissions = info.stx_mode & 07777;
    return attributes;
}

std::optional<FileSystemAttributes> FileManager::attributesOfFileSystemForPath(const std::string& path,
                                                                             Error* error) const {
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        setError(error, fileErrorFromErrno(errno, path, false));
        return std::nullopt;
    }
    FileSystemAttributes attributes;
    // Block counts are in units of f_frsize: 1000 blocks of 4096 bytes make 4096000. The cast
    // widens the count before the multiplication.
    attributes.systemSize = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    // f_bavail leaves out blocks reserved for privileged processes, which f_bfree would include.
    attributes.systemFreeSize = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return attributes;
}

bool FileManager::removeItemAtPath(const std::string& path, Error* error) {
    struct stat info {};
    // remove_all treats a missing path as success, so this check is what turns it into an ENOENT
    // error. lstat also finds a dangling link, which stat would miss.
    if (::lstat(path.c_str(), &info) != 0) {
        setError(error, fileErrorFromErrno(errno, path, true));
        return false;
    }
    std::error_code code;
    std::filesystem::remove_all(path, code);
    if (code) {
        setError(error, fileErrorFromErrno(code.value(), path, true));
        return false;
    }
    return true;
}

bool FileManager::moveItemAtPath(const std::string& fromPath, const std::string& toPath, Error* error) {
    struct stat info {};
    if (::lstat(fromPath.c_str(), &info) != 0) {
        setError(error, fileErrorFromErrno(errno, fromPath, true));
        return false;
    }
    // The kernel checks for an existing target and renames in one step, so nothing can appear at
    // toPath in between.
    if (::renameat2(AT_FDCWD, fromPath.c_str(), AT_FDCWD, toPath.c_str(), RENAME_NOREPLACE) == 0) return true;
    int failure = errno;
    if (failure == EINVAL || failure == ENOSYS) {
        // The file system cannot refuse replacement itself.
        if (::lstat(toPath.c_str(), &info) == 0) failure = EEXIST;
        else if (::rename(fromPath.c_str(), toPath.c_str()) == 0) return true;
        else failure = errno;
    }
    // A rename cannot cross file systems, so the item is copied and the source removed only after
    // the copy has succeeded. Links are copied as links, not as the files they point to.
    if (failure == EXDEV) {
        std::error_code code;
        std::filesystem::copy(fromPath, toPath,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                              code);
        if (!code) std::filesystem::remove_all(fromPath, code);
        if (!code) return true;
        failure = code.value();
    }
    // EEXIST concerns the destination, so that path is named; other failures name the source.
    setError(error, fileErrorFromErrno(failure, failure == EEXIST ? toPath : fromPath, true));
    return false;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path,
                                                                               Error* error) const {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        setError(error, fileErrorFromErrno(errno, path, false));
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir returns entries in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Reads until read returns 0 instead of trusting a size taken beforehand, so a file that grows
// meanwhile is still handled. An empty file yields empty Data, which differs from the nullopt of a
// failure.
std::optional<Data> FileManager::contentsAtPath(const std::string& path, Error* error) const {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, fileErrorFromErrno(errno, path, false));
        return std::nullopt;
    }
    Data data;
    std::uint8_t buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int failure = errno;
            ::close(fd);
            setError(error, fileErrorFromErrno(failure, path, false));
            return std::nullopt;
        }
        if (got == 0) break;
        data.insert(data.end(), buffer, buffer + got);
    }
    ::close(fd);
    return data;
}

bool FileManager::writeData(const Data& data, const std::string& path, bool atomically, Error* error) {
    return atomically ? writeFileAtomically(data.data(), data.size(), path, error)
                      : writeFileInPlace(data.data(), data.size(), path, error);
}

bool FileManager::writeData(std::string_view bytes, const std::string& path, bool atomically, Error* error) {
    auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return atomically ? writeFileAtomically(raw, bytes.size(), path, error)
                      : writeFileInPlace(raw, bytes.size(), path, error);
}

// ---- FileHandle ----

std::shared_ptr<FileHandle> FileHandle::forWritingAtPath(const std::string& path, Error* error) {
    // Without O_CREAT a missing file is an error, and without O_TRUNC the existing contents stay;
    // writing starts at offset 0.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        setError(error, fileErrorFromErrno(errno, path, false));
        return nullptr;
    }
    return std::make_shared<FileHandle>(fd, path);
}

// An adopted descriptor may already stand partway through its file, so the cached offset starts
// from its real position. One that cannot seek, such as a pipe, starts at 0.
FileHandle::FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    off_t position = ::lseek(fd_, 0, SEEK_CUR);
    offset_ = position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

FileHandle::~FileHandle() {
    // closeFile leaves -1 here, which prevents a second close of a number the system may have
    // reused.
    if (fd_ >= 0) ::close(fd_);
}

std::uint64_t FileHandle::offsetInFile() const {
    std::lock_guard lock(mutex_);
    return offset_;
}

// A closed handle or a failed seek reports no error; the last known offset is returned unchanged.
std::uint64_t FileHandle::seekToEndOfFile() {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return offset_;
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end >= 0) offset_ = static_cast<std::uint64_t>(end);
    return offset_;
}

bool FileHandle::seekToFileOffset(std::uint64_t offset, Error* error) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        setError(error, fileErrorFromErrno(EBADF, path_, false));
        return false;
    }
    // Seeking past the end is allowed and does not grow the file; a later write there leaves a gap
    // that reads as zeros.
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        setError(error, fileErrorFromErrno(errno, path_, false));
        return false;
    }
    offset_ = offset;
    return true;
}

bool FileHandle::writeData(const Data& data, Error* error) {
    // The mutex is not recursive, so this overload forwards without locking and leaves that to the
    // other one.
    return writeData(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), error);
}

bool FileHandle::writeData(std::string_view bytes, Error* error) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) {
        setError(error, fileErrorFromErrno(EBADF, path_, true));
        return false;
    }
    if (!writeAll(fd_, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())) {
        int failure = errno;
        // Some bytes may have gone out before the failure, so the offset is read back from the
        // descriptor: from 100, with 30 of 50 bytes written, it becomes 130.
        off_t position = ::lseek(fd_, 0, SEEK_CUR);
        if (position >= 0) offset_ = static_cast<std::uint64_t>(position);
        setError(error, fileErrorFromErrno(failure, path_, true));
        return false;
    }
    offset_ += bytes.size();
    return true;
}

bool FileHandle::truncateFileAtOffset(std::uint64_t offset, Error* error) {
    std::lock_guard lock(mutex_);
    // ftruncate does not move the file position, so the seek follows to make the next write start
    // at the new end. An offset beyond the current end extends the file with zeros.
    if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(offset)) != 0 ||
        ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        // On a closed handle no system call ran and errno would be stale, so EBADF is supplied.
        setError(error, fileErrorFromErrno(fd_ < 0 ? EBADF : errno, path_, true));
        return false;
    }
    offset_ = offset;
    return true;
}

bool FileHandle::synchronizeFile(Error* error) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 || ::fsync(fd_) != 0) {
        setError(error, fileErrorFromErrno(fd_ < 0 ? EBADF : errno, path_, true));
        return false;
    }
    return true;
}

void FileHandle::closeFile() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    // Marks the handle closed: later writes and seeks see a negative descriptor, and a repeated
    // close does nothing.
    fd_ = -1;
}

bool FileHandle::isClosed() const {
    std::lock_guard lock(mutex_);
    return fd_ < 0;
}

} // namespace platform
