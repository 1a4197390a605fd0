// Feeds every script-message handler a page registers, and the SDK core
// page's handler, messages of the names in its table with random arguments:
// keys the handlers read (or any), values of any JSON type, texts that lean
// towards the words the handlers know. The handlers act on a real slot with
// its ad view (a web view: the target runs under a display) and the main
// loop turns after each message, so what an action queues runs too. Loads
// of any kind fail at once (nothing leaves the machine).
#include "fuzz/FuzzSupport.h"
#include "sdk/core/DVASDKCoreZMSGHandler.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/request/DVASlot.h"
#include "sdk/web/DVANotification.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kKeys{
    "a", "action", "ad_draggable", "allowOrientationChange", "amount", "animationDuration", "appSettingsJson", "bcc",
    "body", "cache_id", "cancel", "cc", "color", "content_type", "custom_close", "degrees", "dx", "dy", "errorMessage",
    "eventId", "eventName", "fetched_ad", "fileurl", "forceOrientation", "h", "hashCode", "headers", "html",
    "http_request", "http_request_id", "info", "isSuccessful", "isVisible", "key", "label", "muted", "name", "o",
    "orientation", "override", "post_body", "product_id", "quantity", "refresh", "regex", "report_urls", "request_id",
    "spherical", "src", "start", "start_label", "state", "status", "stop", "string", "subject", "swipe_direction",
    "time", "timestamp", "transparentBackground", "type", "u", "url", "urls", "value", "volume", "w",
    "wait_for_fetch", "whitelist", "x", "y", "width", "height", "offsetX", "offsetY", "customClosePosition",
    "allowOffscreen"};
const std::vector<std::string> kWords{
    "1", "0", "true", "false", "p", "l", "c", "none", "portrait", "landscape", "any", "webapp", "expand", "resize",
    "browser", "app", "in_app_purchase", "in_app_store", "mraid", "new", "src", "load", "play", "pause", "volume",
    "muted", "currentTime", "hide", "show", "rotation", "background", "touchMove", "position", "storePicture",
    "createCalendarEvent", "setOrientationProperties", "https://127.0.0.1:9/a", "http://127.0.0.1:9/b?c=d",
    "zcache://x", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "tel:123", "mailto:a@b.c",
    "about:blank", "{}", "[]", "{\"a\":1}", "-1", "1e308", "NaN", "320", "50", "top-left", "center"};

struct Target {
    std::shared_ptr<DVAZMSGHandler> handler;
    std::vector<std::string> names;
};

struct World {
    std::shared_ptr<DVASlot> slot;
    std::shared_ptr<DVAAdView> adView;
    std::vector<Target> targets;
};

World& world() {
    static World* made = [] {
        fuzzsupport::keepOffline();
        auto* w = new World;
        w->slot = DVASlot::create();
        w->adView = w->slot->adView();
        std::vector<std::shared_ptr<DVAZMSGHandler>> handlers;
        if (auto delegate = w->slot->adViewDelegate()) handlers = delegate->ZMSGHandlers();
        handlers.push_back(DVASDKCoreZMSGHandler::create());
        for (const auto& handler : handlers) {
            Target target{handler, {}};
            if (const DVAZMSGActionTable* table = handler->actionBlockDictionary())
                for (const auto& [name, action] : *table) target.names.push_back(name);
            w->targets.push_back(std::move(target));
        }
        return w;
    }();
    return *made;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    World& w = world();
    if (!w.adView || w.targets.empty()) std::abort();  // no display: run under xvfb-run
    FuzzedDataProvider input(data, size);
    while (input.remaining_bytes() > 0) {
        Target& target = w.targets[input.ConsumeIntegralInRange<std::size_t>(0, w.targets.size() - 1)];
        const std::string name = fuzzsupport::randomWord(input, target.names);
        auto notification =
            DVANotification::createWithNameParameters(name, fuzzsupport::randomArguments(input, kKeys, kWords));
        if (!notification) continue;
        target.handler->handleNotificationAdView(notification, input.ConsumeBool() ? w.adView : nullptr);
        target.handler->flushBuffer();
        fuzzsupport::turnMainLoop();
    }
    return 0;
}
