/*
 * Holds an ad's click protection settings and reports blocked navigations. A report goes one of
 * two ways: with URL templates present, each is filled in and pinged; without them, a notice goes
 * through a process-wide hook that must have been given a poster beforehand.
 */
#include "sdk/ad/DVAAutoClickProtection.h"

#include "platform/foundation/Text.h"
#include "sdk/foundation/DVAHook.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAPinger.h"

namespace {
using NavigationBlockedNoticeHook = DVAHook<void(const std::string&, const platform::Dictionary&)>;
// Never destroyed, like the other process-wide tables.
NavigationBlockedNoticeHook& navigationBlockedNoticeHook() {
    static auto& hook = *new NavigationBlockedNoticeHook();
    return hook;
}
} // namespace

void DVAAutoClickProtection::setSDKCoreNotificationPoster(SDKCoreNotificationPoster poster) {
    navigationBlockedNoticeHook().set(std::move(poster));
}

std::shared_ptr<DVAAutoClickProtection> DVAAutoClickProtection::createWithAutoClickProtectionEnabled(bool enabled) {
    return std::shared_ptr<DVAAutoClickProtection>(new DVAAutoClickProtection(enabled, std::nullopt));
}

std::shared_ptr<DVAAutoClickProtection> DVAAutoClickProtection::createWithDictionary(const platform::Dictionary& dictionary) {
    // Absent and empty differ: without a "reporting_urls" array this stays nullopt and reports use
    // the notice, while an empty array selects pinging with nothing to ping. Entries that are not
    // strings are skipped.
    std::optional<std::vector<std::string>> templates;
    if (const platform::Array* urls = dictionary.get("reporting_urls").asArray()) {
        templates.emplace();
        for (const platform::Value& url : *urls) {
            if (const std::string* text = url.asString()) templates->push_back(*text);
        }
    }
    return std::shared_ptr<DVAAutoClickProtection>(
        new DVAAutoClickProtection(dictionary.get("enable_protection").boolValue(), std::move(templates)));
}

void DVAAutoClickProtection::reportSpamOpenActionWithAdDebugDialogStringNavigationURLString(
    const std::optional<std::string>& debugDialog, const std::optional<std::string>& navigationURL) {
    if (templates_) {
        reportSpamOpenActionWithNavigationURLString(navigationURL);
        return;
    }
    // A missing value leaves its key out, so the poster can tell it from an empty string.
    platform::Dictionary userInfo;
    if (debugDialog) userInfo.set("debugDialog", *debugDialog);
    if (navigationURL) userInfo.set("navigationURL", *navigationURL);
    // With no poster installed the notice is dropped.
    if (auto post = navigationBlockedNoticeHook().get()) post(kDVANavigationBlockedNotificationName, userInfo);
}

std::vector<std::string> DVAAutoClickProtection::reportingURLStringsForNavigationURLString(
    const std::optional<std::string>& navigationURL) const {
    std::vector<std::string> urls;
    if (!templates_) return urls;
    // Escaping happens before substitution, so characters such as "&" in the navigation URL cannot
    // split the reporting URL's query. A missing URL fills the placeholder with the escaped empty
    // string.
    std::string escaped = dva_stringByEscapingAsURLParameter(navigationURL.value_or(""));
    for (const std::string& format : *templates_)
        urls.push_back(platform::replacingOccurrences(format, kDVANavigationURLPlaceholder, escaped));
    return urls;
}

void DVAAutoClickProtection::reportSpamOpenActionWithNavigationURLString(const std::optional<std::string>& navigationURL) {
    for (const std::string& url : reportingURLStringsForNavigationURLString(navigationURL))
        DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(url, nullptr, nullptr);
}
