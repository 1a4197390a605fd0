// Feeds arbitrary text to the script-message parser, as a whole URL and as
// the path and query of a "zmsg" URL, and offers each message to a handler.
#include "sdk/web/DVANotification.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class Handler : public DVAZMSGHandler {
public:
    const DVAZMSGActionTable* actionBlockDictionary() const override {
        static const DVAZMSGActionTable table{{"loadAdURL", action(&Handler::run)}, {"a/b", action(&Handler::run)}};
        // Static, so the returned pointer stays valid after the call. Both names lead to run, one
        // of them with a slash inside it.
        return &table;
    }
    bool shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>&, const DVAAdViewPtr&) override {
        return buffering;
    }
    void run(const DVAAdViewPtr&, const platform::Dictionary& parameters) { count += parameters.size(); }
    bool buffering = false;
    std::size_t count = 0;
};

void exercise(Handler& handler, const std::string& text) {
    auto url = platform::URL::create(text);
    if (!url) return;
    (void)DVANotification::isNotificationURL(url);
    if (auto notification = DVANotification::createWithNotificationURL(url)) {
        (void)notification->description();
        handler.handleNotificationAdView(notification, nullptr);
    }
    // Reached even when no notification could be made from the URL, so the request path also sees
    // addresses that the branch above skips.
    handler.handleRequestAdView(platform::URLRequest(url), nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Handler handler;
    // The input's length picks the mode: 7 bytes start with buffering on, 8 bytes with it off.
    handler.buffering = size % 2 == 1;
    exercise(handler, text);
    exercise(handler, "zmsg://sdk/" + text);
    exercise(handler, "zmsg://sdk/loadAdURL?" + text);
    // Cleared before the flush, so that shouldBufferNotificationAdView answers false if it is
    // asked about a held message again.
    handler.buffering = false;
    handler.flushBuffer();
    return 0;
}
