/*
 * Holds the settings a web view is created with and picks the flavour that creates it. A new
 * configuration takes its autoplay and flavour settings from the user defaults, and the selection
 * function later turns the stored flavour key into a class entry whose function builds the view.
 */
#include "sdk/web/DVAWebViewConfiguration.h"

#include "platform/foundation/UserDefaults.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAWebKitWebView.h"

namespace {
constexpr const char* kPreventAutoplayKey = "/dovade/ads/banner_prevent_autoplay";
constexpr const char* kWebViewClassDefaultsKey = "/dovade/ads/wv_class";
} // namespace

DVAWebViewConfiguration::DVAWebViewConfiguration() {
    auto defaults = platform::UserDefaults::standard();
    mediaPlaybackRequiresUserAction_ = defaults->objectForKey(kPreventAutoplayKey).boolValue();
    auto key = defaults->stringForKey(kWebViewClassDefaultsKey);
    // A missing or empty setting means UIKit. Other text is stored unchecked, and unless it is the
    // WebKit key it also ends up as UIKit at selection.
    webViewClassKey_ = key && !key->empty() ? *key : kDVAWebViewClassKeyUIKit;
}

std::shared_ptr<DVAWebViewConfiguration> DVAWebViewConfiguration::create() {
    return std::shared_ptr<DVAWebViewConfiguration>(new DVAWebViewConfiguration());
}

std::shared_ptr<DVAWebViewConfiguration> DVAWebViewConfiguration::copy() const {
    // create() reads the defaults again, so each value is then overwritten with this object's own.
    // A new setting needs its line here, or copies would silently fall back to its initial value.
    auto copy = create();
    copy->dataDetectorType_ = dataDetectorType_;
    copy->mediaPlaybackRequiresUserAction_ = mediaPlaybackRequiresUserAction_;
    copy->scalesPageToFit_ = scalesPageToFit_;
    copy->webViewClassKey_ = webViewClassKey_;
    return copy;
}

// The entries are static, so the returned reference stays valid after the call. A null
// configuration gets the UIKit entry.
const DVAWebViewClass& DVAWebViewClassForConfiguration(const std::shared_ptr<DVAWebViewConfiguration>& configuration) {
    static const DVAWebViewClass uikit{"DVAUIKitWebView", [](const platform::Rect& frame, const auto& configuration) {
                                           return std::static_pointer_cast<DVAWebView>(
                                               DVAUIKitWebView::create(frame, configuration));
                                       }};
    static const DVAWebViewClass webkit{"DVAWebKitWebView", [](const platform::Rect& frame, const auto& configuration) {
                                            return std::static_pointer_cast<DVAWebView>(
                                                DVAWebKitWebView::create(frame, configuration));
                                        }};
    // Availability is checked here because the WebKit create() returns nullptr without that
    // flavour; such a request gets UIKit instead.
    if (configuration && configuration->webViewClassKey() == kDVAWebViewClassKeyWebKit &&
        DVAWebKitWebView::isAvailable())
        return webkit;
    return uikit;
}
