/*
 * Carries one read of an asset from the player to the app's delegate and the answer back.
 * offerRequest posts the request to the delegate's queue; the delegate passes bytes to the data
 * part, whose sink is the reader's data callback, and closes the read with a finish call. A
 * request ends once, finished or cancelled, and whichever comes first drops the reader's
 * callbacks. The request and its data part have separate mutexes, and the reader's callbacks are
 * called with neither held.
 */
#include "platform/media/AssetResourceLoader.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace platform {

// Matches the whole string regardless of case, so a type with parameters after it misses the
// table. "Audio/FLAC" is unknown and becomes "dyn.mime-audio-flac"; since all punctuation turns
// into hyphens, different types can end up with the same identifier.
std::string preferredTypeIdentifierForMIMEType(const std::string& mimeType) {
    static const std::map<std::string, std::string> known = {
        {"video/mp4", "public.mpeg-4"},
        {"video/webm", "org.webmproject.webm"},
        {"video/ogg", "org.xiph.ogg-video"},
        {"audio/ogg", "org.xiph.ogg-audio"},
        {"audio/mpeg", "public.mp3"},
        {"video/x-matroska", "org.matroska.mkv"},
        {"application/x-mpegurl", "public.m3u-playlist"},
    };
    std::string lower = mimeType;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto it = known.find(lower); it != known.end()) return it->second;
    // The platform's form for a type it does not know: a dynamic identifier.
    std::string tag;
    for (unsigned char c : lower) tag += std::isalnum(c) ? static_cast<char>(c) : '-';
    return "dyn.mime-" + tag;
}

// ---- Content information ----

std::optional<std::string> AssetResourceLoadingContentInformationRequest::contentType() const {
    // The string is copied out under the lock, as a setter on another thread may replace it at any
    // moment.
    std::lock_guard lock(mutex_);
    return contentType_;
}
void AssetResourceLoadingContentInformationRequest::setContentType(std::optional<std::string> type) {
    std::lock_guard lock(mutex_);
    contentType_ = std::move(type);
}
std::int64_t AssetResourceLoadingContentInformationRequest::contentLength() const {
    std::lock_guard lock(mutex_);
    return contentLength_;
}
void AssetResourceLoadingContentInformationRequest::setContentLength(std::int64_t length) {
    std::lock_guard lock(mutex_);
    contentLength_ = length;
}
bool AssetResourceLoadingContentInformationRequest::isByteRangeAccessSupported() const {
    std::lock_guard lock(mutex_);
    return byteRangeAccessSupported_;
}
void AssetResourceLoadingContentInformationRequest::setByteRangeAccessSupported(bool supported) {
    std::lock_guard lock(mutex_);
    byteRangeAccessSupported_ = supported;
}

// ---- Data ----

std::int64_t AssetResourceLoadingDataRequest::currentOffset() const {
    std::lock_guard lock(mutex_);
    return currentOffset_;
}

void AssetResourceLoadingDataRequest::respondWithData(const Data& data) {
    std::function<void(const Data&)> sink;
    {
        std::lock_guard lock(mutex_);
        if (ended_ || data.empty()) return;
        // Moves on before the bytes are delivered, so a sink that asks for the offset sees the
        // next position: 50 bytes given at 100 make it 150.
        currentOffset_ += static_cast<std::int64_t>(data.size());
        // The local copy keeps the callback alive if the request ends on another thread and clears
        // sink_.
        sink = sink_;
    }
    // Called without the lock, so the sink may use this object again without deadlock.
    if (sink) sink(data);
}

// ---- Request ----

AssetResourceLoadingRequestPtr AssetResourceLoadingRequest::create(
    URLPtr url, bool wantsContentInformation, std::optional<std::pair<std::int64_t, std::int64_t>> dataRange,
    Reader reader) {
    return std::make_shared<AssetResourceLoadingRequest>(std::move(url), wantsContentInformation, dataRange,
                                                         std::move(reader));
}

// dataRange holds the offset and then the length: {100, 50} asks for bytes 100 to 149.
AssetResourceLoadingRequest::AssetResourceLoadingRequest(URLPtr url, bool wantsContentInformation,
                                                         std::optional<std::pair<std::int64_t, std::int64_t>> dataRange,
                                                         Reader reader)
    : url_(std::move(url)),
      contentInfo_(wantsContentInformation ? std::make_unique<AssetResourceLoadingContentInformationRequest>()
                                           : nullptr),
      dataRequest_(dataRange ? std::make_unique<AssetResourceLoadingDataRequest>(dataRange->first, dataRange->second)
                             : nullptr),
      reader_(std::move(reader)) {
    if (dataRequest_) dataRequest_->sink_ = reader_.data;
}

void AssetResourceLoadingRequest::end(const std::optional<Error>& error) {
    std::function<void(const std::optional<Error>&)> finished;
    {
        std::lock_guard lock(mutex_);
        // The first ending wins; a second finish, or one after a cancel, changes nothing and calls
        // nobody.
        if (finished_ || cancelled_) return;
        finished_ = true;
        error_ = error;
        // Has to be moved out before the reader is cleared, or there would be nothing left to
        // call.
        finished = std::move(reader_.finished);
        reader_ = {};  // what the reader holds goes with its last answer
    }
    // The data part is closed before the reader hears of the end. Its mutex is taken only after
    // the request's own is released, so the two are never nested.
    if (dataRequest_) {
        std::lock_guard lock(dataRequest_->mutex_);
        dataRequest_->ended_ = true;
        dataRequest_->sink_ = nullptr;
    }
    if (finished) finished(error);
}

void AssetResourceLoadingRequest::finishLoading() { end(std::nullopt); }
void AssetResourceLoadingRequest::finishLoadingWithError(const Error& error) { end(error); }

bool AssetResourceLoadingRequest::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

bool AssetResourceLoadingRequest::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::optional<Error> AssetResourceLoadingRequest::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

void AssetResourceLoadingRequest::cancel() {
    {
        std::lock_guard lock(mutex_);
        if (finished_ || cancelled_) return;
        cancelled_ = true;
        // Dropped without calling finished: a cancelled reader gets no final answer.
        reader_ = {};
    }
    if (dataRequest_) {
        std::lock_guard lock(dataRequest_->mutex_);
        dataRequest_->ended_ = true;
        dataRequest_->sink_ = nullptr;
    }
}

// ---- Loader ----

void AssetResourceLoader::setDelegate(std::weak_ptr<AssetResourceLoaderDelegate> delegate,
                                      std::shared_ptr<DispatchQueue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

std::shared_ptr<AssetResourceLoaderDelegate> AssetResourceLoader::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<DispatchQueue> AssetResourceLoader::delegateQueue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

void AssetResourceLoader::offerRequest(const AssetResourceLoadingRequestPtr& request) {
    auto queue = delegateQueue();
    // Holds the request by value, because the queued block can run long after this call returns.
    auto refuse = [request] {
        request->finishLoadingWithError(
            Error::withDescription("AVFoundationErrorDomain", -11800, "The resource loader declined the request."));
    };
    // With no queue set, the request fails at once on the caller's thread.
    if (!queue) return refuse();
    // Held weakly so that a waiting block does not keep the loader alive. The loader must itself
    // be owned by a shared_ptr, as create arranges.
    std::weak_ptr<AssetResourceLoader> weakSelf = std::static_pointer_cast<AssetResourceLoader>(shared_from_this());
    queue->async([weakSelf, request, refuse] {
        auto self = weakSelf.lock();
        auto delegate = self ? self->delegate() : nullptr;
        // The delegate is looked up when the block runs, not when it is posted. If it or the
        // loader is gone by then, the request is refused just as when the delegate returns false.
        if (!delegate || !delegate->resourceLoaderShouldWaitForLoadingOfRequestedResource(self, request)) refuse();
    });
}

void AssetResourceLoader::cancelRequest(const AssetResourceLoadingRequestPtr& request) {
    if (request->isFinished() || request->isCancelled()) return;
    // Cancelled before the delegate is told, so the delegate already finds isCancelled true and
    // its late answers have no reader.
    request->cancel();
    auto queue = delegateQueue();
    if (!queue) return;
    std::weak_ptr<AssetResourceLoader> weakSelf = std::static_pointer_cast<AssetResourceLoader>(shared_from_this());
    queue->async([weakSelf, request] {
        auto self = weakSelf.lock();
        if (auto delegate = self ? self->delegate() : nullptr) delegate->resourceLoaderDidCancelLoadingRequest(self, request);
    });
}

} // namespace platform
