/*
 * Downloads the answer to one URL request into a file of the SDK's cache directory, named after a
 * hash of the cache identifier. start() claims the file, first in the process-wide registry and
 * then by a file lock that other processes see, and then lets the connection's callbacks append
 * each chunk. Success, failure and cancellation meet in a state change on the cache's serial
 * queue, so just one of them ends the download, gives back both claims and tells the delegate on
 * the main queue. The byte limits and the count of unfinished bytes are shared by the downloads of
 * the process.
 */
#include "sdk/net/DVAResourceCache.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/HTTPURLResponse.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAHashes.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/net/DVAResourceCachesStatus.h"
#include "sdk/values/DVARequestError.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Puts the SDK's request error domain on an error, so failures found here reach the delegate in
// the same form.
platform::Error requestError(std::int64_t code, std::string message) {
    return dva_errorWithDomainCodeDescription(DVARequestErrorDomain, code, std::move(message));
}

platform::Error invalidResponseError() { return requestError(kDVAErrorNetworkError, "Invalid response received."); }

std::string describe(const platform::URLPtr& url) { return url ? url->absoluteString() : "(null)"; }

// Held just long enough to copy the limits in or out, so a reader gets both numbers from the same
// setLimits call.
std::mutex limitsMutex;
DVAResourceCacheLimits currentLimits;  // guarded by limitsMutex
// What the downloads of the process have written and not finished.
std::atomic<std::int64_t> bytesInFlight{0};

// The size of the cache files of the SDK's cache directory that no
// download is writing.
std::int64_t settledUsage() {
    // Without a cache directory there is nothing to count and the usage is 0; an unreadable
    // directory gives an empty list and so 0 as well.
    auto directory = DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr);
    if (!directory || !directory->path()) return 0;
    std::int64_t total = 0;
    auto files = platform::FileManager::defaultManager();
    const std::string extension = std::string(".") + kDVAZCacheFileExtension;
    for (const auto& name : files->contentsOfDirectoryAtPath(*directory->path()).value_or(std::vector<std::string>{})) {
        if (!name.ends_with(extension)) continue;
        auto fileURL = directory->appendingPathComponent(name);
        // Files still being written are left out because bytesInFlight already counts their bytes;
        // adding them here would count them twice. This relies on start() registering its own file
        // before it asks for the usage.
        if (!fileURL || DVAResourceCachesStatus::sharedInstance()->isCachingInProgressForFileURL(fileURL)) continue;
        if (auto attributes = files->attributesOfItemAtPath(*fileURL->path()))
            total += static_cast<std::int64_t>(attributes->fileSize);
    }
    return total;
}

// Serves both kinds of conflict: a cache of this process that holds the registration, and another
// process that holds the file lock.
platform::Error anotherCacheError(const platform::URLPtr& fileURL) {
    return requestError(kDVAErrorInternalError, "Another resource cache is caching at file URL " + describe(fileURL));
}

// Locks an open file for this process's download; false when another
// process holds it (or the lock cannot be had).
bool lockFile(int fd) {
    // LOCK_NB makes a held lock fail at once instead of blocking the caller, and a call
    // interrupted by a signal is tried again. The lock belongs to the open file, so closing the
    // descriptor gives it back, as does the end of the process.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

// Compares device and inode, since a path can come to name a new file while the descriptor still
// refers to the old one. False as well when nothing is at the path any more.
bool sameFile(int fd, const std::string& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// The path with "." and ".." resolved textually and repeated separators
// dropped; nullopt for a relative path.
std::optional<std::string> standardizedPath(const std::string& path) {
    // Splits at each slash and keeps a stack of names: "/a/./b//../c" pushes a, skips ".", pushes
    // b, skips the empty part, pops b and pushes c, which gives "/a/c". Links are not followed
    // here; the caller resolves the parent directory afterwards.
    if (path.empty() || path.front() != '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            // ".." at the root has nothing to pop and is dropped, so "/../a" becomes "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        // For the last part end is path.size(), so this moves start past the size and ends the
        // loop; a trailing slash just yields one more empty part.
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts) result += "/" + part;
    return result.empty() ? "/" : result;
}

// Follows links on disk, so what is named must exist; a missing file or directory gives nullopt.
std::optional<std::string> resolvedPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

// Expects an absolute path. The slash at 0 is treated apart because "/x" would otherwise give an
// empty parent instead of "/".
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastComponentOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The name must be longer than the suffix, so a name made of the dot and the extension alone does
// not count.
bool hasZCacheExtension(const std::string& name) {
    const std::string suffix = std::string(".") + kDVAZCacheFileExtension;
    return name.size() > suffix.size() && name.ends_with(suffix);
}

} // namespace

// ---- Helpers ----

std::string dva_stableHashString(std::string_view text) {
    // The seed is fixed at 0 and the digits have no leading zeros (a hash of 255 gives "ff"), at
    // most eight of them. Cache file names are built from this text, so a change of seed or format
    // would make files from earlier launches impossible to find by their identifier.
    std::uint32_t hash = DVAMurmurHash3(text.data(), static_cast<std::uint32_t>(text.size()), 0);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(hash));
    return buffer;
}

// Narrows the URL down step by step before anything is deleted: scheme, no query or fragment,
// textual path, extension, real parent directory, and last the kind of file. A refusal fills the
// error and returns false; a file that is already gone counts as removed.
bool DVARemoveZCacheFileAtURL(const platform::URLPtr& fileURL, platform::Error* error) {
    auto refuse = [&](const std::string& message) {
        platform::setError(error, requestError(kDVAErrorInternalError, message));
        return false;
    };
    const std::string text = describe(fileURL);
    if (!fileURL || !fileURL->isFileURL())
        return refuse("File URL " + text + " must not be empty and must have file scheme.");
    if (fileURL->query() || fileURL->fragment())
        return refuse("File URL " + text + " must not have a query or a fragment.");
    auto decoded = fileURL->path();
    // A decoded zero byte is turned away here because the C calls below would end the path at it
    // and so act on a shorter name than the one checked.
    auto standardized = decoded && decoded->find('\0') == std::string::npos ? standardizedPath(*decoded) : std::nullopt;
    const std::string name = standardized ? lastComponentOf(*standardized) : std::string();
    // A path that could not be standardized has an empty name and is refused here, which is why
    // *standardized may be read below without another test.
    if (!hasZCacheExtension(name))
        return refuse("File URL " + text + " must have suffix " + kDVAZCacheFileExtension);

    auto directoryURL = DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr);
    auto directory = directoryURL && directoryURL->path() ? resolvedPath(*directoryURL->path()) : std::nullopt;
    // The parent is resolved rather than the file, as the file may not exist. Comparing two
    // resolved directories lets a path that reaches the cache directory through a link pass, and
    // refuses one that merely looks as if it lay inside.
    auto parent = resolvedPath(parentOf(*standardized));
    const std::string outside = "File URL " + text + " must name a file directly inside the cache directory.";
    if (!directory || !parent || *parent != *directory) return refuse(outside);

    // Built from the resolved directory and the checked name, so the calls below act on what was
    // compared and not on the path as it was passed in.
    const std::string path = *directory + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;  // nothing to delete
    if (S_ISLNK(info.st_mode)) {
        // A link counts only when what it names is itself a cache file here.
        auto target = resolvedPath(path);
        // A link whose target does not exist resolves to nothing and may go; one that leads to
        // another directory or to a name without the cache extension is refused.
        if (target && (parentOf(*target) != *directory || !hasZCacheExtension(lastComponentOf(*target))))
            return refuse(outside);
    } else if (!S_ISREG(info.st_mode)) {
        // Folders, sockets and other special files end here; just regular files and accepted links
        // go on.
        return refuse("File URL " + text + " isn't a deletable file");
    }
    auto fileManager = platform::FileManager::defaultManager();
    if (!fileManager->isDeletableFileAtPath(path)) return refuse("File URL " + text + " isn't a deletable file");
    return fileManager->removeItemAtPath(path, error);
}

// ---- DVAResourceCache ----

DVAResourceCache::DVAResourceCache(platform::URLRequest request, std::string cacheID, platform::URLPtr fileURL)
    : lockQueue_(platform::DispatchQueue::createSerial(kDVAResourceCacheQueueLabel)),
      request_(std::move(request)),
      cacheID_(std::move(cacheID)),
      fileURL_(std::move(fileURL)) {}

// Builds a cache without starting it or touching its file. The error is handed only to the
// directory lookup: a request without a URL or an empty identifier gives nullptr and leaves the
// error as it was, so callers must test the pointer.
std::shared_ptr<DVAResourceCache> DVAResourceCache::createWithURLRequest(const platform::URLRequest& request,
                                                                         const std::string& cacheID,
                                                                         platform::Error* error) {
    if (!request.URL() || cacheID.empty()) return nullptr;
    auto directory = DVADevice::sharedInstance()->cacheDirectoryURLWithError(error);
    if (!directory) return nullptr;
    auto fileURL = directory->appendingPathComponent(dva_stableHashString(cacheID) + "." + kDVAZCacheFileExtension);
    if (!fileURL) return nullptr;
    return std::shared_ptr<DVAResourceCache>(new DVAResourceCache(request, cacheID, std::move(fileURL)));
}

DVAResourceCache::~DVAResourceCache() {
    // A caching cache is held by the registry, so this is a safety net only:
    // stop the load and drop the partial file, telling no one.
    if (cachingState_ == DVAResourceCachingStateCaching) {
        // The steps of cachingHasFailedWithError are repeated by hand, because self() cannot make
        // a shared pointer to an object that is already being destroyed.
        if (connection_) connection_->cancel();
        if (fileURL_ && fileURL_->path()) std::remove(fileURL_->path()->c_str());
    }
    if (fileLock_ >= 0) ::close(fileLock_);
}

// Needs the cache to be owned by a shared_ptr, which createWithURLRequest sees to; it cannot be
// used in the constructor or the destructor.
std::shared_ptr<DVAResourceCache> DVAResourceCache::self() {
    return std::static_pointer_cast<DVAResourceCache>(shared_from_this());
}

// Turns the weak pointer into a strong one on the queue, so the delegate stays alive while the
// caller uses the result; nullptr when it is unset or gone.
std::shared_ptr<DVAResourceCacheDelegate> DVAResourceCache::delegate() const {
    std::shared_ptr<DVAResourceCacheDelegate> result;
    lockQueue_->sync([&] { result = delegate_.lock(); });
    return result;
}

void DVAResourceCache::setDelegate(std::weak_ptr<DVAResourceCacheDelegate> delegate) {
    lockQueue_->sync([&] { delegate_ = std::move(delegate); });
}

platform::Dictionary DVAResourceCache::responseHeaders() const {
    platform::Dictionary result;
    lockQueue_->sync([&] { result = responseHeaders_; });
    return result;
}

unsigned DVAResourceCache::cachingState() const {
    unsigned result = 0;
    lockQueue_->sync([&] { result = cachingState_; });
    return result;
}

int DVAResourceCache::requestID() const {
    int result = 0;
    lockQueue_->sync([&] { result = requestID_; });
    return result;
}

platform::URLConnectionPtr DVAResourceCache::connection() const {
    platform::URLConnectionPtr result;
    lockQueue_->sync([&] { result = connection_; });
    return result;
}

bool DVAResourceCache::hasBeenUsed() const {
    bool result = false;
    lockQueue_->sync([&] { result = hasBeenUsed_; });
    return result;
}

// ---- Limits ----

DVAResourceCacheLimits DVAResourceCache::limits() {
    std::lock_guard lock(limitsMutex);
    return currentLimits;
}

// Also applies to downloads already running, since they read the limits again for each chunk.
void DVAResourceCache::setLimits(DVAResourceCacheLimits limits) {
    std::lock_guard lock(limitsMutex);
    currentLimits = limits;
}

// Asks whether count more bytes would pass a limit, before they are written; reaching a limit
// exactly is allowed. With a file limit of 100 and 60 bytes written, 40 more pass and 41 are
// refused. bytesInFlight already holds this cache's own written bytes, so written_ is not added to
// the total.
std::optional<platform::Error> DVAResourceCache::limitErrorForMoreBytes(std::int64_t count) const {
    const auto limits = DVAResourceCache::limits();
    if (written_ + count > limits.fileBytes)
        return requestError(kDVAErrorInternalError, "The resource at " + describe(request_.URL()) +
                                                        " is larger than a cache file may be (" +
                                                        std::to_string(limits.fileBytes) + " bytes).");
    if (usageAtStart_ + bytesInFlight + count > limits.totalBytes)
        return requestError(kDVAErrorInternalError, "The cache directory is full (" +
                                                        std::to_string(limits.totalBytes) + " bytes).");
    return std::nullopt;
}

// The exchange takes the count and zeroes it in one step, so a second call subtracts 0 and the
// same bytes never leave the shared total twice.
void DVAResourceCache::stopCountingWrittenBytes() { bytesInFlight -= written_.exchange(0); }

// ---- Start and cancel ----

void DVAResourceCache::start() {
    // The flag is read and set in one block on the queue, so of two simultaneous calls just one
    // goes on. A cache serves a single download: a later call returns without a notice, even after
    // a failure.
    bool alreadyUsed = false;
    lockQueue_->sync([&] {
        alreadyUsed = hasBeenUsed_;
        hasBeenUsed_ = true;
    });
    if (alreadyUsed) return;

    if (!DVAResourceCachesStatus::sharedInstance()->lockCachingWithResourceCache(self())) {
        // Neither flag is set: the registration and the file belong to the other cache, and giving
        // them back here would disturb its download.
        startHasFailedWithError(anotherCacheError(fileURL_), false, false);
        return;
    }
    platform::Error fileError;
    bool heldElsewhere = false;
    if (!createEmptyFileWithError(&fileError, &heldElsewhere)) {
        // createEmptyFileWithError leaves the error empty when the lock is held elsewhere, so it
        // is filled in here. madeFile stays false, because the file at the path may be the other
        // process's.
        if (heldElsewhere) fileError = anotherCacheError(fileURL_);
        startHasFailedWithError(fileError, true, false);
        return;
    }
    // Measured once per download, after the registration, so this cache's own file is not part of
    // it.
    usageAtStart_ = settledUsage();
    auto connection = platform::URLConnection::create(request_, self(), false);
    if (!connection) {
        startHasFailedWithError(requestError(kDVAErrorInternalError,
                                             "Failed to create URLConnection's instance for caching resource."),
                                true, true);
        return;
    }
    // Callbacks are delivered through the main run loop, whichever thread called start().
    connection->scheduleInRunLoop(platform::RunLoop::main(), platform::kRunLoopCommonModes);
    // Recorded before the load starts, so that no early callback is taken
    // for a stranger's.
    int requestID = 0;
    lockQueue_->sync([&] {
        cachingState_ = DVAResourceCachingStateCaching;
        connection_ = connection;
        requestID = requestID_;
    });
    platform::Error startError;
    if (!connection->start(&startError)) {
        // The state is Caching by now, so the failure takes the ordinary route, which also drops
        // the connection; startHasFailedWithError is for the steps before that.
        cachingHasFailedWithError(startError);
        return;
    }
    notifyCachingStartedWithRequestID(requestID);
}

void DVAResourceCache::cancel() {
    // The raised number makes notices queued before the cancel stale. It is raised ahead of the
    // failure below on the same serial queue, so the failure notice carries the new number and
    // still gets through: a start notice with number n is dropped, the failure goes out with n +
    // 1.
    lockQueue_->async([self = self()] { ++self->requestID_; });
    cachingHasFailedWithError(
        requestError(kDVAErrorInternalError, "An in progress cache request has been explicitly cancelled."));
}

// Undoes just what start() had got hold of, as told by the two flags. The file goes before its
// lock is released; the other way round, another process could put its own file at the path and
// lose it to this removal.
void DVAResourceCache::startHasFailedWithError(const platform::Error& error, bool holdsRegistration, bool madeFile) {
    int requestID = 0;
    lockQueue_->sync([&] {
        cachingState_ = DVAResourceCachingStateFailed;
        requestID = requestID_;
    });
    if (holdsRegistration) DVAResourceCachesStatus::sharedInstance()->resourceCacheStoppedCaching(self());
    if (madeFile) DVARemoveZCacheFileAtURL(fileURL_, nullptr);
    releaseFile();
    notifyCachingFailedForRequestIDWithError(requestID, error);
}

// ---- Outcome ----

void DVAResourceCache::cachingHasSucceeded() {
    bool succeeded = false;
    int requestID = 0;
    // Only a caller that finds the state Caching may end the download. The rest runs outside the
    // block because releaseFile enters the same queue itself.
    lockQueue_->sync([&] {
        if (cachingState_ != DVAResourceCachingStateCaching) return;
        cachingState_ = DVAResourceCachingStateSucceeded;
        succeeded = true;
        requestID = requestID_;
    });
    if (!succeeded) return;
    stopCountingWrittenBytes();
    DVAResourceCachesStatus::sharedInstance()->resourceCacheStoppedCaching(self());
    releaseFile();
    notifyCachingSucceededWithRequestID(requestID);
}

void DVAResourceCache::cachingHasFailedWithError(const platform::Error& error) {
    bool failed = false;
    int requestID = 0;
    platform::URLConnectionPtr connection;
    lockQueue_->sync([&] {
        if (cachingState_ != DVAResourceCachingStateCaching) return;
        cachingState_ = DVAResourceCachingStateFailed;
        failed = true;
        requestID = requestID_;
        // Taken out of the member so that callbacks still arriving from this connection fail
        // isCurrentConnection, and so that it can be cancelled outside the queue.
        connection = std::move(connection_);
        connection_.reset();
    });
    if (!failed) return;
    if (connection) connection->cancel();
    stopCountingWrittenBytes();
    DVAResourceCachesStatus::sharedInstance()->resourceCacheStoppedCaching(self());
    // The partial file is removed while its lock is still held, so no other process can have put a
    // new download at the path by then.
    DVARemoveZCacheFileAtURL(fileURL_, nullptr);
    releaseFile();
    notifyCachingFailedForRequestIDWithError(requestID, error);
}

// ---- File ----

// Another process of the app (launched again while the old one still runs)
// may download the same identifier into the same file: each download holds
// a lock on its file, which other processes see, until it ends. Whoever holds
// the lock of the file at the path may replace it; the new empty file is
// locked before it takes the path, so no other process can take it over in
// between, and one that locked the file just replaced sees that it no longer
// has the path's file and looks again.
bool DVAResourceCache::createEmptyFileWithError(platform::Error* error, bool* heldElsewhere) {
    auto path = fileURL_->path();
    if (!path) {
        platform::setError(error, requestError(kDVAErrorInternalError, "Invalid file URL " + describe(fileURL_)));
        return false;
    }
    auto files = platform::FileManager::defaultManager();
    // A folder under the file's name (the cache folder holds only what the
    // SDK put there) would refuse this download and every later one of the
    // same identifier, and the page's removal takes only files: it goes.
    if (bool isDirectory = false; files->fileExistsAtPath(*path, &isDirectory) && isDirectory) {
        DVALogWithLevel(kDVALogLevelPublic, "A folder stood in the place of cache file %@; it is removed", *path);
        files->removeItemAtPath(*path);
    }
    const auto fail = [&](int code) {
        platform::setError(error, platform::fileErrorFromErrno(code, *path, true));
        return false;
    };
    // Each continue means that the path changed under this process, and the next round looks at it
    // afresh. After eight such rounds the start fails with EBUSY instead of looping on.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The file now at the path, made empty when there is none, so that
        // two processes starting at once contend for the same one.
        int current = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
        if (current < 0 && errno == ENOENT) {
            // O_EXCL lets one of several processes create the file; the others get EEXIST and open
            // that same file in the next round.
            current = ::open(path->c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (current < 0 && errno == EEXIST) {
                // Made by another process just now, or a link to nothing (which goes).
                struct stat link {};
                // A link to nothing ends up here because the plain open reports ENOENT while the
                // exclusive create refuses the existing link. Without its removal each round would
                // end the same way.
                if (::lstat(path->c_str(), &link) == 0 && S_ISLNK(link.st_mode)) ::unlink(path->c_str());
                continue;
            }
        }
        if (current < 0) return fail(errno);
        if (!lockFile(current)) {
            ::close(current);
            *heldElsewhere = true;
            return false;
        }
        if (!sameFile(current, *path)) {  // replaced while it was being locked
            ::close(current);
            continue;
        }
        // The empty file, written whole beside it and locked, replaces it.
        std::string temporary = parentOf(*path) + "/." + lastComponentOf(*path) + ".XXXXXX";
        // Made in the same directory, so that the rename stays within one file system and swaps
        // the file in a single step. O_CLOEXEC keeps a program started by this process from
        // inheriting the descriptor and with it the lock.
        const int made = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (made < 0) {
            // Saved first, as the close that follows may change errno.
            const int code = errno;
            ::close(current);
            return fail(code);
        }
        int code = 0;
        // Cleared so that an old value is not reported as the reason; a step that fails without
        // setting errno becomes EIO.
        errno = 0;
        // The order matters: mkostemp creates the file for its owner alone, so its mode is widened
        // first, then it is locked, and only then does it take the path. The old file stays locked
        // until this is over.
        if (::fchmod(made, 0644) != 0 || !lockFile(made) || ::rename(temporary.c_str(), path->c_str()) != 0)
            code = errno ? errno : EIO;
        ::close(current);
        if (code != 0) {
            ::unlink(temporary.c_str());
            ::close(made);
            return fail(code);
        }
        // The descriptor stays open for the whole download just to hold the lock; the data is
        // written through handles of its own.
        lockQueue_->sync([&] { fileLock_ = made; });
        return true;
    }
    return fail(EBUSY);
}

void DVAResourceCache::releaseFile() {
    // Swapping in -1 hands the descriptor to one caller, so a repeated call, or the destructor
    // later, does not close it again.
    int lock = -1;
    lockQueue_->sync([&] { std::swap(lock, fileLock_); });
    if (lock >= 0) ::close(lock);
}

bool DVAResourceCache::appendDataToFileWithError(const platform::Data& data, platform::Error* error) {
    auto handle = platform::FileHandle::forWritingAtPath(fileURL_->path().value_or(""), error);
    if (!handle) return false;
    // The file is opened anew for each chunk, and without this seek each chunk would overwrite the
    // start of the file.
    handle->seekToEndOfFile();
    bool written = handle->writeData(data);
    handle->closeFile();
    if (!written) {
        platform::setError(error, requestError(kDVAErrorInternalError,
                                               "Failed to append data to file " + describe(fileURL_)));
    }
    return written;
}

// A failed write ends the whole download here, so on false the caller has nothing left to clean
// up. The update notification goes out after the write, when the new bytes can be read from the
// file.
bool DVAResourceCache::appendDataToFile(const platform::Data& data) {
    platform::Error error;
    if (!appendDataToFileWithError(data, &error)) {
        cachingHasFailedWithError(error);
        return false;
    }
    platform::NotificationCenter::defaultCenter()->post(DVAResourceCacheDidUpdateCacheNotification, self());
    return true;
}

// ---- Connection callbacks ----

bool DVAResourceCache::isCurrentConnection(const platform::URLConnectionPtr& connection) const {
    bool current = false;
    // The null test matters once a failure has emptied connection_: a null argument would
    // otherwise match it.
    lockQueue_->sync([&] { current = connection && connection == connection_; });
    return current;
}

// Later values replace earlier ones of the same name, so after redirects the result mixes the
// headers of all the hops with the last one winning. Although this is queued, a responseHeaders()
// call made afterwards waits behind it on the serial queue and sees the merge.
void DVAResourceCache::mergeResponseHeaders(const platform::HTTPHeaderFields& fields) {
    lockQueue_->async([self = self(), fields] {
        for (const auto& [name, value] : fields) self->responseHeaders_.set(name, value);
    });
}

std::optional<platform::URLRequest> DVAResourceCache::connectionWillSendRequestRedirectResponse(
    const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
    const platform::URLResponsePtr& redirectResponse) {
    if (!isCurrentConnection(connection)) return std::nullopt;
    // Without a redirect response the request passes unchanged; with one, its headers are kept
    // before the redirect is followed.
    if (redirectResponse) {
        auto http = platform::asHTTPResponse(redirectResponse);
        if (!http) {
            cachingHasFailedWithError(invalidResponseError());
            return std::nullopt;
        }
        mergeResponseHeaders(http->allHeaderFields());
    }
    return request;
}

void DVAResourceCache::connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                                    const platform::URLResponsePtr& response) {
    if (!isCurrentConnection(connection)) return;
    auto http = platform::asHTTPResponse(response);
    // A response that is present but not HTTP fails the download; a null one goes on to the notice
    // below.
    if (response && !http) {
        cachingHasFailedWithError(invalidResponseError());
        return;
    }
    // Merged before the status check, so the delegate can still read the headers of an answer that
    // fails with 400 or above.
    if (http) mergeResponseHeaders(http->allHeaderFields());
    if (http && http->statusCode() >= 400) {
        // An error page is not the resource.
        cachingHasFailedWithError(invalidResponseError());
        return;
    }
    // Turns down a resource that is announced as too large before any of its data is stored. When
    // the length is unknown, the check on each chunk is what enforces the limits.
    if (response && response->expectedContentLength() > 0) {
        if (auto error = limitErrorForMoreBytes(response->expectedContentLength())) {
            cachingHasFailedWithError(*error);
            return;
        }
    }
    notifyCachingHasReceivedResponseWithRequestID(requestID());
}

void DVAResourceCache::connectionDidReceiveData(const platform::URLConnectionPtr& connection,
                                                const platform::Data& data) {
    if (!isCurrentConnection(connection)) return;
    if (auto error = limitErrorForMoreBytes(static_cast<std::int64_t>(data.size()))) {
        cachingHasFailedWithError(*error);
        return;
    }
    if (appendDataToFile(data)) {
        // Counted only after a successful write. A failed one has already run
        // stopCountingWrittenBytes, and bytes added after that would stay in bytesInFlight for
        // good.
        written_ += static_cast<std::int64_t>(data.size());
        bytesInFlight += static_cast<std::int64_t>(data.size());
    }
}

void DVAResourceCache::connectionDidFinishLoading(const platform::URLConnectionPtr& connection) {
    if (!isCurrentConnection(connection)) return;
    cachingHasSucceeded();
}

void DVAResourceCache::connectionDidFailWithError(const platform::URLConnectionPtr& connection,
                                                  const platform::Error& error) {
    if (!isCurrentConnection(connection)) return;
    cachingHasFailedWithError(error);
}

// ---- Delegate notifications ----

void DVAResourceCache::notifyForRequestID(int requestID, DelegateCall call, std::optional<platform::Error> error) {
    std::weak_ptr<DVAResourceCache> weakCache = self();
    platform::DispatchQueue::main()->async([weakCache, requestID, call, error = std::move(error)] {
        auto cache = weakCache.lock();
        if (!cache || cache->requestID() != requestID) return;
        // The delegate is looked up at delivery, so one set after the event but before this block
        // runs still gets the call.
        if (auto delegate = cache->delegate()) call(*delegate, cache, error ? &*error : nullptr);
    });
}

void DVAResourceCache::notifyCachingStartedWithRequestID(int requestID) {
    notifyForRequestID(requestID, [](DVAResourceCacheDelegate& delegate, const std::shared_ptr<DVAResourceCache>& cache,
                                     const platform::Error*) { delegate.resourceCacheDidStartCaching(cache); });
}

void DVAResourceCache::notifyCachingHasReceivedResponseWithRequestID(int requestID) {
    notifyForRequestID(requestID, [](DVAResourceCacheDelegate& delegate, const std::shared_ptr<DVAResourceCache>& cache,
                                     const platform::Error*) { delegate.resourceCacheDidReceiveResponse(cache); });
}

void DVAResourceCache::notifyCachingSucceededWithRequestID(int requestID) {
    notifyForRequestID(requestID, [](DVAResourceCacheDelegate& delegate, const std::shared_ptr<DVAResourceCache>& cache,
                                     const platform::Error*) { delegate.resourceCacheDidSucceededCaching(cache); });
}

// The call dereferences the failure pointer, so this notice must always be given an error; the
// other three pass none and ignore the pointer.
void DVAResourceCache::notifyCachingFailedForRequestIDWithError(int requestID, const platform::Error& error) {
    notifyForRequestID(
        requestID,
        [](DVAResourceCacheDelegate& delegate, const std::shared_ptr<DVAResourceCache>& cache,
           const platform::Error* failure) { delegate.resourceCacheDidFailCachingWithError(cache, *failure); },
        error);
}
