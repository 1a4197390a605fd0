/*
 * Passes zcache requests to the SDK core and turns its answers into file URLs for the caller. The
 * load and the prefetch path both end in requestZCacheURLLoadWithCompletionBlock, which sends the
 * URL with the device's disk statistics through one runner shared by the whole process. That
 * runner must be installed before the first request, because a request made without it is dropped
 * and not kept for later.
 */
#include "sdk/net/DVAZCacheURLLoader.h"

#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAHook.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/values/DVARequestError.h"

platform::URLPtr DVAURLFromZCacheURL(const platform::URLPtr& url) {
    if (!url || url->scheme() != kDVAZCacheURLScheme) return nullptr;
    auto real = dva_parameterValueForKey(url, "url");
    if (!real) return nullptr;
    return platform::URL::create(*real);
}

namespace {
using ZCacheCoreCommandHook =
    DVAHook<void(const std::string&, const platform::Value&, DVAZCacheURLLoader::RequestCompletionBlock)>;
// Never destroyed: loaders on queues may still ask while the process exits.
ZCacheCoreCommandHook& zcacheCoreCommandHook() {
    // Built on first use; initialisation of a local static is thread-safe, so first calls from
    // several threads get the same hook.
    static auto& hook = *new ZCacheCoreCommandHook();
    return hook;
}
} // namespace

void DVAZCacheURLLoader::setSDKCoreCommandRunner(SDKCoreCommandRunner runner) {
    zcacheCoreCommandHook().set(std::move(runner));
}

std::shared_ptr<DVAZCacheURLLoader> DVAZCacheURLLoader::create() {
    return std::shared_ptr<DVAZCacheURLLoader>(new DVAZCacheURLLoader());
}

DVAZCacheURLLoader::DVAZCacheURLLoader() : queue_(platform::DispatchQueue::createSerial(kDVAZCacheURLLoaderQueueLabel)) {}

void DVAZCacheURLLoader::loadZCacheURLWithCompletionBlock(const platform::URLPtr& url, LoadCompletionBlock completion) {
    if (!completion) return;
    // Only the load path checks the scheme; a prefetch sends whatever non-null URL it is given.
    if (!url || url->scheme() != kDVAZCacheURLScheme) {
        const std::string text = url ? url->absoluteString() : std::string();
        completion(url, nullptr, std::nullopt, 0,
                   DVARequestError::errorWithCodeCustomMessage(kDVAErrorInternalError,
                                                               "Provided URL " + text + " isn't a valid zcache URL."));
        return;
    }
    // The lambda keeps the URL and the completion but not the loader, so the loader may be
    // released before the answer arrives.
    requestZCacheURLLoadWithCompletionBlock(
        url, [url, completion = std::move(completion)](const platform::Value& answer,
                                                       const std::optional<platform::Error>& error) {
            if (error) {
                completion(url, nullptr, std::nullopt, 0, error);
                return;
            }
            // An answer that is no dictionary is read as an empty one and so ends in the failure
            // below. It is declared outside the conditional because `fields` may refer to it.
            const platform::Dictionary empty;
            const platform::Dictionary& fields = answer.isDictionary() ? *answer.asDictionary() : empty;
            const platform::Value& type = fields.get("content-type");
            std::optional<std::string> contentType;
            if (type.isString()) contentType = *type.asString();
            const platform::Value& length = fields.get("content-length");
            // A missing or non-numeric length is reported as 0, so 0 does not prove that the file
            // is empty.
            const std::int64_t contentLength = length.isNumber() ? length.integerValue() : 0;
            const platform::Value& file = fields.get("fileurl");
            platform::URLPtr fileURL;
            if (file.isString() && !file.asString()->empty()) fileURL = platform::URL::create(*file.asString());
            // The file URL alone decides success; type and length are passed on as found even
            // together with the error.
            if (fileURL) {
                completion(url, fileURL, contentType, contentLength, std::nullopt);
                return;
            }
            completion(url, nullptr, contentType, contentLength,
                       DVARequestError::errorWithCodeCustomMessage(
                           kDVAErrorInternalError, "Failed to load zcache URL " + url->absoluteString()));
        });
}

void DVAZCacheURLLoader::prefetchZCacheURL(const platform::URLPtr& url) {
    requestZCacheURLLoadWithCompletionBlock(url, nullptr);
}

void DVAZCacheURLLoader::requestZCacheURLLoadWithCompletionBlock(const platform::URLPtr& url,
                                                                 RequestCompletionBlock completion) {
    // A null URL ends here without a call to the completion.
    if (!url) return;
    auto environment = DVADevice::sharedInstance()->diskUsageStatisticsWithError(nullptr);
    // Without disk statistics the command still goes out, with an empty "environment".
    platform::Dictionary parameters{
        {"zcache_url", url->absoluteString()},
        {"environment", environment.value_or(platform::Dictionary{})},
    };
    if (auto runCommand = zcacheCoreCommandHook().get())
        runCommand(kDVAZCacheCommand, platform::Value(std::move(parameters)), std::move(completion));
}
