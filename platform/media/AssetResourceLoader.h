#pragma once
// AssetResourceLoader: lets the app serve the bytes of an asset whose URL has
// a scheme of its own. When a player item reads such an asset, the loader
// hands each read to its delegate as an AssetResourceLoadingRequest, on the
// delegate's queue; the delegate answers at once or keeps the request and
// answers later, from any thread. A request that the player no longer needs
// (a seek elsewhere, the item released) is cancelled and the delegate hears
// so on its queue.
//
// AssetResourceLoadingRequest: one read. An optional content-information
// part asks for the resource's type and full length; an optional data part
// asks for `requestedLength` bytes from `requestedOffset`, and
// `currentOffset` moves on as data is given. Thread-safe: every method may
// be called on any thread; answers after the request has finished or been
// cancelled are ignored.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class AssetResourceLoader;
class AssetResourceLoadingRequest;
using AssetResourceLoadingRequestPtr = std::shared_ptr<AssetResourceLoadingRequest>;

// The platform's uniform type identifier for a MIME type ("video/mp4" →
// "public.mpeg-4"); a dynamic identifier for an unknown type, as the
// platform makes one.
std::string preferredTypeIdentifierForMIMEType(const std::string& mimeType);

class AssetResourceLoadingContentInformationRequest {
public:
    std::optional<std::string> contentType() const;
    void setContentType(std::optional<std::string> type);
    std::int64_t contentLength() const;
    void setContentLength(std::int64_t length);
    bool isByteRangeAccessSupported() const;
    void setByteRangeAccessSupported(bool supported);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> contentType_;
    std::int64_t contentLength_ = 0;
    bool byteRangeAccessSupported_ = false;
};

class AssetResourceLoadingDataRequest {
public:
    AssetResourceLoadingDataRequest(std::int64_t offset, std::int64_t length)
        : requestedOffset_(offset), requestedLength_(length), currentOffset_(offset) {}

    std::int64_t requestedOffset() const { return requestedOffset_; }
    std::int64_t requestedLength() const { return requestedLength_; }
    // The offset of the next byte to give; starts at the requested offset.
    std::int64_t currentOffset() const;
    // Hands bytes to the reader and moves the current offset on. Nothing
    // once the request has ended.
    void respondWithData(const Data& data);

private:
    friend class AssetResourceLoadingRequest;
    const std::int64_t requestedOffset_;
    const std::int64_t requestedLength_;
    mutable std::mutex mutex_;
    std::int64_t currentOffset_;
    std::function<void(const Data&)> sink_;  // set by the loader; guarded by mutex_
    bool ended_ = false;                      // guarded by mutex_
};

class AssetResourceLoadingRequest : public Object {
public:
    // What the reader hears: the bytes given, and the end (an error, or
    // none for a clean finish).
    struct Reader {
        std::function<void(const Data&)> data;
        std::function<void(const std::optional<Error>&)> finished;
    };

    // Made by the loader; tests make their own to drive a delegate.
    static AssetResourceLoadingRequestPtr create(URLPtr url, bool wantsContentInformation,
                                                 std::optional<std::pair<std::int64_t, std::int64_t>> dataRange,
                                                 Reader reader = {});

    const URLPtr& URL() const { return url_; }
    // nullptr when the request does not ask for it.
    AssetResourceLoadingContentInformationRequest* contentInformationRequest() const { return contentInfo_.get(); }
    AssetResourceLoadingDataRequest* dataRequest() const { return dataRequest_.get(); }

    void finishLoading();
    void finishLoadingWithError(const Error& error);
    bool isFinished() const;
    bool isCancelled() const;
    // The reader no longer wants the request; later answers are ignored.
    void cancel();
    // The error the request ended with, if any.
    std::optional<Error> error() const;

    std::string className() const override { return "AVAssetResourceLoadingRequest"; }

    AssetResourceLoadingRequest(URLPtr url, bool wantsContentInformation,
                                std::optional<std::pair<std::int64_t, std::int64_t>> dataRange, Reader reader);

private:
    void end(const std::optional<Error>& error);

    const URLPtr url_;
    const std::unique_ptr<AssetResourceLoadingContentInformationRequest> contentInfo_;
    const std::unique_ptr<AssetResourceLoadingDataRequest> dataRequest_;
    mutable std::mutex mutex_;
    Reader reader_;
    bool finished_ = false;
    bool cancelled_ = false;
    std::optional<Error> error_;
};

// Both optional; called on the delegate's queue.
class AssetResourceLoaderDelegate {
public:
    virtual ~AssetResourceLoaderDelegate() = default;
    // true: the delegate takes the request and will finish it (now or later);
    // false: the read fails.
    virtual bool resourceLoaderShouldWaitForLoadingOfRequestedResource(
        const std::shared_ptr<AssetResourceLoader>& loader, const AssetResourceLoadingRequestPtr& request) {
        return false;
    }
    virtual void resourceLoaderDidCancelLoadingRequest(const std::shared_ptr<AssetResourceLoader>& loader,
                                                       const AssetResourceLoadingRequestPtr& request) {}
};

class AssetResourceLoader : public Object {
public:
    static std::shared_ptr<AssetResourceLoader> create() { return std::make_shared<AssetResourceLoader>(); }

    // The delegate is held weakly; its messages run on `queue`.
    void setDelegate(std::weak_ptr<AssetResourceLoaderDelegate> delegate, std::shared_ptr<DispatchQueue> queue);
    std::shared_ptr<AssetResourceLoaderDelegate> delegate() const;
    std::shared_ptr<DispatchQueue> delegateQueue() const;

    // The player's side: offers a request to the delegate on its queue. A
    // request that no delegate takes ends with an error.
    void offerRequest(const AssetResourceLoadingRequestPtr& request);
    // The player's side: the request is no longer wanted.
    void cancelRequest(const AssetResourceLoadingRequestPtr& request);

    std::string className() const override { return "AVAssetResourceLoader"; }

private:
    mutable std::mutex mutex_;
    std::weak_ptr<AssetResourceLoaderDelegate> delegate_;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace platform
