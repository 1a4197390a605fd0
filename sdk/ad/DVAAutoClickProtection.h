#pragma once
// DVAAutoClickProtection: an ad's setting that blocks click-throughs the user
// did not touch for, and the reporter of each blocked one. Without reporting
// templates a blocked navigation goes to the SDK core page as the script
// notification "navigationBlocked"; with templates (an empty list counts) each
// template is pinged with "{NAVIGATION_URL}" replaced by the escaped URL.
// Main thread (the opener asks it before every open action).
//
// The SDK core page is reached through the notice poster that the SDK core
// controller's side sets (DVARegisterSDKCoreHooks); while none is set, a
// blocked navigation without templates is not reported.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kDVANavigationBlockedNotificationName = "navigationBlocked";
inline constexpr const char* kDVANavigationURLPlaceholder = "{NAVIGATION_URL}";

class DVAAutoClickProtection : public platform::Object {
public:
    // Posts a script notification to the SDK core page.
    using SDKCoreNotificationPoster = std::function<void(const std::string& name, const platform::Dictionary& userInfo)>;
    static void setSDKCoreNotificationPoster(SDKCoreNotificationPoster poster);

    static std::shared_ptr<DVAAutoClickProtection> createWithAutoClickProtectionEnabled(bool enabled);
    // "enable_protection" (boolean reading, absent NO) and "reporting_urls"
    // (an array; its string entries are the templates).
    static std::shared_ptr<DVAAutoClickProtection> createWithDictionary(const platform::Dictionary& dictionary);

    bool enabled() const { return enabled_; }
    const std::optional<std::vector<std::string>>& reportingURLStringTemplates() const { return templates_; }
    // Whether an open action must be refused: protection on and the ad view not touched.
    bool shouldBlockOpenActionForTouchedAdView(bool touched) const { return enabled_ && !touched; }

    void reportSpamOpenActionWithAdDebugDialogStringNavigationURLString(const std::optional<std::string>& debugDialog,
                                                                        const std::optional<std::string>& navigationURL);
    void reportSpamOpenActionWithNavigationURLString(const std::optional<std::string>& navigationURL);
    // The templates with the placeholder replaced by the escaped URL, in order.
    std::vector<std::string> reportingURLStringsForNavigationURLString(const std::optional<std::string>& navigationURL) const;

    std::string className() const override { return "DVAAutoClickProtection"; }

private:
    DVAAutoClickProtection(bool enabled, std::optional<std::vector<std::string>> templates)
        : enabled_(enabled), templates_(std::move(templates)) {}

    bool enabled_;
    std::optional<std::vector<std::string>> templates_;
};
