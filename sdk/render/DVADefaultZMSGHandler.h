#pragma once
// DVADefaultZMSGHandler: the everyday messages of an ad page: fire a tracking
// URL ("httpTrack"), write to the log ("log"), report a touch ("touch"),
// vibrate ("vibrate"), ask which URLs the device can open ("canOpenURLs",
// answered with the page command "openableURLs") and close a full-screen ad
// ("close"). It never holds messages back. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <cstdint>
#include <memory>
#include <string_view>

class DVADefaultZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVADefaultZMSGHandler> create() {
        return std::shared_ptr<DVADefaultZMSGHandler>(new DVADefaultZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    // The value's integer reading, or the default when the key is missing.
    static std::int64_t integerForKeyFromDictionaryWithDefaultValue(std::string_view key,
                                                                    const platform::Dictionary& dictionary,
                                                                    std::int64_t defaultValue);

    void adViewDidReceiveTrackHTTPNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveLogNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveTouchNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveVibrateNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveCanOpenURLsNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveCloseNotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    std::string className() const override { return "DVADefaultZMSGHandler"; }

private:
    DVADefaultZMSGHandler() = default;
};

// The platform's sound ID that makes the device vibrate.
inline constexpr std::uint32_t kDVAVibrateSystemSoundID = 4095;
// Pieces of "urls" asked about at most; a page cannot make the SDK ask about more.
inline constexpr std::size_t kDVAMaxCanOpenURLs = 100;
