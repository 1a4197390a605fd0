/*
 * Turns an image's URL and scale into a decoded bitmap, with one download shared by the callers
 * that ask while it runs. loadImageWithCompletionHandler queues the handler and starts a Download,
 * which gathers the body and ends in finishDownload; that decodes the bytes and gives the waiting
 * handlers one common result. A failed load leaves image_ unset, so a later call downloads again.
 * The image owns its Download and the Download points back weakly, so the two form no ownership
 * cycle.
 */
#include "sdk/values/DVANativeAdImage.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLRequest.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVAInternalErrorAdditions.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/values/DVANativeAdImageAdLoaderOptions.h"


namespace {
std::string absoluteStringOf(const platform::URLPtr& url) { return url ? url->absoluteString() : std::string("(null)"); }
} // namespace

// One download: the body is gathered up to the byte limit; past it the load
// stops and fails. Held by its image while it runs; it holds the image weakly.
class DVANativeAdImage::Download : public platform::URLConnectionDelegate {
public:
    explicit Download(std::weak_ptr<DVANativeAdImage> image) : image_(std::move(image)) {}

    // The caller passes the owning pointer as self, because the connection takes its delegate in
    // that form.
    void start(const platform::URLRequest& request, const std::shared_ptr<Download>& self) {
        connection_ = platform::URLConnection::create(request, self);
    }
    void cancel() {
        if (connection_) connection_->cancel();
        connection_.reset();
    }
    void connectionDidReceiveResponse(const platform::URLConnectionPtr&, const platform::URLResponsePtr&) override {
        // Each response starts the body over, so bytes gathered under an earlier one neither count
        // towards the limit nor reach the decoder.
        data_.clear();
    }
    void connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) override {
        // Tested before appending, so data_ itself stays within the limit of 8,388,608 bytes: with
        // 8,388,600 held, 8 more are kept and 9 more fail the load.
        if (data_.size() + data.size() > kDVANativeAdImageMaxBytes) {
            connection->cancel();
            finish(std::nullopt, dva_errorWithCodeDescription(
                                     DVAInternalErrorCodeInternalError,
                                     platform::format("Image at %@ is larger than %lu bytes.",
                                                      {absoluteStringOf(connection->originalRequest().URL()),
                                                       static_cast<unsigned long>(kDVANativeAdImageMaxBytes)})));
            return;
        }
        data_.insert(data_.end(), data.begin(), data.end());
    }
    void connectionDidFinishLoading(const platform::URLConnectionPtr&) override { finish(data_, std::nullopt); }
    void connectionDidFailWithError(const platform::URLConnectionPtr&, const platform::Error& error) override {
        finish(std::nullopt, error);
    }

private:
    void finish(const std::optional<platform::Data>& data, const std::optional<platform::Error>& error) {
        // The lock keeps the image alive through finishDownload; if the image is already gone, the
        // result is dropped. finishDownload gives up the image's pointer to this object, so no
        // member may be touched after that call.
        connection_.reset();
        if (auto image = image_.lock()) image->finishDownload(data, error);
    }
    std::weak_ptr<DVANativeAdImage> image_;
    platform::URLConnectionPtr connection_;
    platform::Data data_;
};

DVANativeAdImagePtr DVANativeAdImage::createWithImage(const platform::ImagePtr& image) {
    auto result = std::shared_ptr<DVANativeAdImage>(new DVANativeAdImage());
    result->image_ = image;
    // Without an image the scale stays at its default of 1.0.
    if (image) result->scale_ = static_cast<float>(image->scale());
    return result;
}

DVANativeAdImagePtr DVANativeAdImage::createWithURLScale(const platform::URLPtr& url, float scale) {
    auto result = std::shared_ptr<DVANativeAdImage>(new DVANativeAdImage());
    result->imageURL_ = url;
    // A scale that is no positive finite number (0, negative, NaN, or past
    // the float range) would decode the image at no size: 1.0 instead.
    result->scale_ = DVABoundedNumber(scale, {}) ? scale : 1.0f;
    return result;
}

DVANativeAdImagePtr DVANativeAdImage::createWithDictionary(const platform::Dictionary& dictionary) {
    const std::string* text = dictionary.get("url").asString();
    platform::URLPtr url = text ? platform::URL::create(*text) : nullptr;
    if (!url) return nullptr;
    const platform::Value& scale = dictionary.get("scale");
    // A scale that is not a number counts as 1.0, while a number still passes the check in
    // createWithURLScale.
    auto result = createWithURLScale(url, scale.isNumber() ? static_cast<float>(scale.doubleValue()) : 1.0f);
    const platform::Value& require = dictionary.get("require");
    // Only a missing or null entry falls back to required; other values go through boolValue().
    result->required_ = require.isNull() ? true : require.boolValue();
    return result;
}

DVANativeAdImage::~DVANativeAdImage() {
    // Handlers still waiting at this point are destroyed with the image and are not called.
    if (download_) download_->cancel();
}

std::string DVANativeAdImage::description() const {
    return platform::format("<%@: %p scale: %f URL: ", {className(), static_cast<const void*>(this),
                                                         static_cast<double>(scale_)}) +
           absoluteStringOf(imageURL_) + ">";
}

void DVANativeAdImage::loadImageWithCompletionHandler(DVAAssetCompletionHandler handler) {
    platform::assertIsMainThread();
    // Delivers the outcomes known without a download. The hop through the queue keeps a handler
    // from running inside the call that passed it.
    auto call = [handler](std::optional<platform::Error> error) {
        platform::DispatchQueue::main()->async([handler, error] {
            if (handler) handler(error);
        });
    };
    // Comes before the URL check so that an image made by createWithImage, which has no URL,
    // succeeds.
    if (image_) {
        call(std::nullopt);
        return;
    }
    if (!dva_isWebURL(imageURL_)) {
        call(dva_errorWithCodeDescription(
            DVAInternalErrorCodeInternalError,
            platform::format("Couldn't create URL request for %@.", {absoluteStringOf(imageURL_)})));
        return;
    }
    // Queued before the download starts, so that however early it ends, finishDownload finds this
    // handler in the list.
    pendingHandlers_.push_back(std::move(handler));
    if (download_) return;  // one download serves every handler waiting for it
    download_ = std::make_shared<Download>(std::static_pointer_cast<DVANativeAdImage>(shared_from_this()));
    download_->start(platform::URLRequest(imageURL_, platform::URLRequest::CachePolicy::UseProtocolCachePolicy,
                                          kDVANativeAdImageTimeoutInterval),
                     download_);
}

void DVANativeAdImage::finishDownload(const std::optional<platform::Data>& data,
                                      const std::optional<platform::Error>& transportError) {
    // The download lives until this turn ends.
    auto finished = std::move(download_);
    // A transport error is passed on as it is; decoding is tried only without one.
    std::optional<platform::Error> error = transportError;
    if (!error) {
        platform::Error decoding;
        // An empty body skips the decoder and leaves image_ as it was. If that is null, the error
        // below reports 0 bytes.
        if (data && !data->empty())
            image_ = platform::Image::fromData(*data, scale_, &decoding, kDVANativeAdImageMaxPixelCount);
        if (!image_) {
            // An image past the pixel bound says so, and names the bound.
            const std::string tooLarge =
                decoding.domain == platform::kImageErrorDomain && decoding.code == platform::kImageErrorTooLarge
                    ? platform::format(" It has more than %@ pixels.", {std::to_string(kDVANativeAdImageMaxPixelCount)})
                    : std::string();
            // For an image past the bound of 4096 by 4096 the text ends with "It has more than
            // 16777216 pixels."
            error = dva_errorWithCodeDescription(
                DVAInternalErrorCodeInternalError,
                platform::format("Failed to load %@. Received %lu bytes.",
                                 {description(), static_cast<unsigned long>(data ? data->size() : 0)}) +
                    tooLarge);
        }
    }
    // The list is emptied and download_ given up before a handler can run, so a handler may call
    // loadImageWithCompletionHandler again: after a failure that starts a fresh download with a
    // list of its own.
    auto handlers = std::move(pendingHandlers_);
    pendingHandlers_.clear();
    for (auto& handler : handlers) {
        platform::DispatchQueue::main()->async([handler, error] {
            if (handler) handler(error);
        });
    }
}

std::optional<std::vector<DVANativeAdImagePtr>> DVANativeAdImage::nativeAdImagesFromImageConfigurationArrayOptions(
    const platform::Array& configurations, const std::shared_ptr<DVANativeAdImageAdLoaderOptions>& options) {
    std::vector<DVANativeAdImagePtr> images;
    // Missing options count as a request for a single image.
    const bool multiple = options && options->shouldRequestMultipleImages();
    for (const platform::Value& entry : configurations) {
        // Counts the images made, not the entries read: of ten dictionaries whose first two lack a
        // usable URL, the other eight all give an image.
        if (images.size() == kDVANativeAdMaxImages) break;
        if (const platform::Dictionary* dictionary = entry.asDictionary())
            if (auto image = createWithDictionary(*dictionary)) images.push_back(image);
        // For a single image only the first entry is looked at. If it yields none, later entries
        // are not tried and the result is nullopt.
        if (!multiple) break;
    }
    if (images.empty()) return std::nullopt;
    return images;
}
