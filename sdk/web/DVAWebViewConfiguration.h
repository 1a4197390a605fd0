#pragma once
// DVAWebViewConfiguration: the options an SDK web view is built with,
// including which platform web view to use ("ui" or "wk"). The defaults are
// read from the standard user defaults each time a configuration is made.
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <functional>
#include <memory>
#include <string>

class DVAWebView;
class DVAWebViewConfiguration;

inline constexpr const char* kDVAWebViewClassKeyUIKit = "ui";
inline constexpr const char* kDVAWebViewClassKeyWebKit = "wk";

class DVAWebViewConfiguration : public platform::Object {
public:
    // A configuration with the current defaults.
    static std::shared_ptr<DVAWebViewConfiguration> create();
    // A new configuration (defaults read again) carrying all four options of this one.
    std::shared_ptr<DVAWebViewConfiguration> copy() const;

    unsigned dataDetectorType() const { return dataDetectorType_; }
    void setDataDetectorType(unsigned types) { dataDetectorType_ = types; }
    bool mediaPlaybackRequiresUserAction() const { return mediaPlaybackRequiresUserAction_; }
    void setMediaPlaybackRequiresUserAction(bool required) { mediaPlaybackRequiresUserAction_ = required; }
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool scales) { scalesPageToFit_ = scales; }
    const std::string& webViewClassKey() const { return webViewClassKey_; }
    void setWebViewClassKey(std::string key) { webViewClassKey_ = std::move(key); }

    std::string className() const override { return "DVAWebViewConfiguration"; }

private:
    DVAWebViewConfiguration();

    unsigned dataDetectorType_ = 0;
    bool mediaPlaybackRequiresUserAction_ = false;
    bool scalesPageToFit_ = false;
    std::string webViewClassKey_;
};

// A web view class: its name and how to make one (nullptr when it cannot be made).
struct DVAWebViewClass {
    std::string name;
    std::function<std::shared_ptr<DVAWebView>(const platform::Rect& frame,
                                              const std::shared_ptr<DVAWebViewConfiguration>& configuration)>
        create;
};

// DVAWebKitWebView when the key is "wk" and that class is available, else DVAUIKitWebView.
const DVAWebViewClass& DVAWebViewClassForConfiguration(const std::shared_ptr<DVAWebViewConfiguration>& configuration);
