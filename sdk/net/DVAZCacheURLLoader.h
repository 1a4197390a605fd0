#pragma once
// zcache URLs name resources that the SDK core page keeps in the device's
// resource cache: a URL of the scheme "zcache" whose query parameter "url"
// carries the real resource URL. DVAURLFromZCacheURL unwraps one;
// DVAZCacheURLLoader asks the SDK core page (through the core controller's
// exported "ZORO_ZCache" command, which the controller's floor hands it as
// the SDK core command runner) where the cached file of one is, or asks it
// to start caching one.
//
// Completions run on the thread on which the core controller delivers its
// answers, or at once on the caller's thread for a URL of another scheme.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kDVAZCacheURLScheme = "zcache";
inline constexpr const char* kDVAZCacheURLLoaderQueueLabel = "com.dovade.zizad.zcache-URL-loader";
inline constexpr const char* kDVAZCacheCommand = "ZORO_ZCache";

// The URL made of the "url" query parameter of a URL whose scheme is exactly
// "zcache"; nullptr for any other URL or when the parameter is missing.
platform::URLPtr DVAURLFromZCacheURL(const platform::URLPtr& url);

class DVAZCacheURLLoader : public platform::Object {
public:
    // zcache URL, file URL of the cached copy, content type, content length, error.
    using LoadCompletionBlock = std::function<void(const platform::URLPtr& zcacheURL, const platform::URLPtr& fileURL,
                                                   const std::optional<std::string>& contentType,
                                                   std::int64_t contentLength,
                                                   const std::optional<platform::Error>& error)>;
    // The core's answer dictionary (empty on an error of the controller) and its error.
    using RequestCompletionBlock =
        std::function<void(const platform::Value& answer, const std::optional<platform::Error>& error)>;

    // Runs the SDK core's exported command with the parameters and hands the
    // core's answer to the completion (none: nothing is reported).
    using SDKCoreCommandRunner = std::function<void(const std::string& command, const platform::Value& parameters,
                                                    RequestCompletionBlock completion)>;
    // Set once by the SDK core controller's side (DVARegisterSDKCoreHooks);
    // while none is set, requests go nowhere and are never answered.
    static void setSDKCoreCommandRunner(SDKCoreCommandRunner runner);

    static std::shared_ptr<DVAZCacheURLLoader> create();

    // Asks the core for the cached file of a zcache URL. No completion: nothing
    // is sent. Another scheme: the completion runs at once with code 11.
    void loadZCacheURLWithCompletionBlock(const platform::URLPtr& url, LoadCompletionBlock completion);
    // Asks the core to cache the URL; nothing is reported.
    void prefetchZCacheURL(const platform::URLPtr& url);
    // The shared step: the "ZORO_ZCache" command with the URL and the disk usage.
    void requestZCacheURLLoadWithCompletionBlock(const platform::URLPtr& url, RequestCompletionBlock completion);

    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    std::string className() const override { return "DVAZCacheURLLoader"; }

private:
    DVAZCacheURLLoader();

    const std::shared_ptr<platform::DispatchQueue> queue_;
};
