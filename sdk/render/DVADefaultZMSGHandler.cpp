/*
 * Supplies the table that ties each everyday page message to the method that carries it out. The
 * methods read their values from the message's parameters, and a missing value leads to a default
 * or to no action rather than to an error. Touch reports and the question about openable URLs are
 * finished later on the main queue, so they copy what they need; the other messages are handled
 * within the call.
 */
#include "sdk/render/DVADefaultZMSGHandler.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Text.h"
#include "platform/media/SystemSound.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAViewController.h"

#include <limits>

namespace {
// Narrows to 32 bits without wrapping: 2147483647 passes unchanged, while 3000000000 becomes -1,
// the same value that stands for a missing parameter.
std::int32_t touchValue(std::int64_t value) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) return -1;
    return static_cast<std::int32_t>(value);
}
} // namespace

const DVAZMSGActionTable* DVADefaultZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and shared by all handlers of this class, so an entry must not
    // depend on one particular handler.
    static const DVAZMSGActionTable table{
        {"httpTrack", action(&DVADefaultZMSGHandler::adViewDidReceiveTrackHTTPNotification)},
        {"log", action(&DVADefaultZMSGHandler::adViewDidReceiveLogNotification)},
        {"touch", action(&DVADefaultZMSGHandler::adViewDidReceiveTouchNotification)},
        {"vibrate", action(&DVADefaultZMSGHandler::adViewDidReceiveVibrateNotification)},
        {"canOpenURLs", action(&DVADefaultZMSGHandler::adViewDidReceiveCanOpenURLsNotification)},
        {"close", action(&DVADefaultZMSGHandler::adViewDidReceiveCloseNotification)},
    };
    return &table;
}

std::int64_t DVADefaultZMSGHandler::integerForKeyFromDictionaryWithDefaultValue(std::string_view key,
                                                                                const platform::Dictionary& dictionary,
                                                                                std::int64_t defaultValue) {
    const platform::Value* value = dictionary.find(std::string(key));
    // An explicit null counts as missing, but a value of 0 is returned as 0 and not replaced by
    // the default.
    if (!value || value->isNull()) return defaultValue;
    return value->integerValue();
}

void DVADefaultZMSGHandler::adViewDidReceiveTrackHTTPNotification(const DVAAdViewPtr&,
                                                                  const platform::Dictionary& parameters) {
    const platform::Value* text = parameters.find("u");
    if (!text) return;
    // Text that does not form a URL is dropped without a log line.
    if (auto url = platform::URL::create(text->stringValue())) DVAClickTrackerCollection::sharedInstance()->trackURL(url);
}

void DVADefaultZMSGHandler::adViewDidReceiveLogNotification(const DVAAdViewPtr& adView,
                                                             const platform::Dictionary& parameters) {
    // A message without "string" still writes a line, with "(null)" as its text.
    const platform::Value* text = parameters.find("string");
    // Cut short and limited in rate: a page must not fill the app's log.
    DVAAdView::pageLogLimitOf(adView)->log("", text ? text->stringValue() : "(null)");
}

void DVADefaultZMSGHandler::adViewDidReceiveTouchNotification(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    // Text that is no number reads as 0, as the platform's integer reading does.
    const std::int32_t x = touchValue(integerForKeyFromDictionaryWithDefaultValue("tx", parameters, -1));
    // Each value is checked on its own, so a bad one does not spoil the rest: tx 12, no ty and td
    // 5000000000 are recorded as 12, -1 and -1.
    const std::int32_t y = touchValue(integerForKeyFromDictionaryWithDefaultValue("ty", parameters, -1));
    const std::int32_t duration = touchValue(integerForKeyFromDictionaryWithDefaultValue("td", parameters, -1));
    platform::DispatchQueue::main()->async([x, y, duration] { DVARecordTouchPoint(x, y, duration); });
}

void DVADefaultZMSGHandler::adViewDidReceiveVibrateNotification(const DVAAdViewPtr&, const platform::Dictionary&) {
    platform::SystemSound::playSystemSound(kDVAVibrateSystemSoundID);
}

void DVADefaultZMSGHandler::adViewDidReceiveCanOpenURLsNotification(const DVAAdViewPtr& adView,
                                                                    const platform::Dictionary& parameters) {
    std::vector<std::string> urls;
    if (const platform::Value* text = parameters.find("urls")) urls = platform::components(text->stringValue(), ",");
    // Keeps the first pieces and drops the rest: of 250 only the first 100 are asked about.
    // Without "urls" the list is empty and the page is still answered.
    if (urls.size() > kDVAMaxCanOpenURLs) urls.resize(kDVAMaxCanOpenURLs);
    // The queued work must not keep the ad view alive; if the view is gone by then, no answer is
    // posted.
    std::weak_ptr<DVAAdView> weak = adView;
    platform::DispatchQueue::main()->async([weak, urls = std::move(urls)] {
        auto view = weak.lock();
        if (!view) return;
        view->postJSNotificationUserInfo("openableURLs", DVADevice::sharedInstance()->canOpenURLs(urls));
    });
}

void DVADefaultZMSGHandler::adViewDidReceiveCloseNotification(const DVAAdViewPtr& adView, const platform::Dictionary&) {
    // A full-screen SDK view controller gives up the screen; a banner has none.
    auto controller = std::dynamic_pointer_cast<DVAViewController>(adView ? adView->viewController() : nullptr);
    // Without an ad view, or with a controller of another type, the cast gives null and the
    // message has no effect.
    if (controller) controller->relinquishScreenWithCompletion(nullptr);
}
