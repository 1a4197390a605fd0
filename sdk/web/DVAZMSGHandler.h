#pragma once
// DVAZMSGHandler: the base of every native script-message handler. Each
// subclass owns one table from message name to action, built once per
// process and shared by its instances (the most derived class's table is the
// one asked; tables of superclasses are not merged). A handler takes a
// message whose name is in its table: it runs the action at once, or holds
// the message back while shouldBufferNotificationAdView answers true, to be
// replayed in arrival order by flushBuffer (at most 256 are held).
//
// Handlers take no lock: their callers offer messages and flush on the main
// thread, and actions run on the thread that dispatched them.
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "sdk/web/DVANotification.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class DVAAdView;
class DVAZMSGHandler;

using DVAAdViewPtr = std::shared_ptr<DVAAdView>;

// An action: the handler, the ad view the message came from, the parameters.
using DVAZMSGActionBlock =
    std::function<void(DVAZMSGHandler& handler, const DVAAdViewPtr& adView, const platform::Dictionary& parameters)>;
using DVAZMSGActionTable = std::map<std::string, DVAZMSGActionBlock, std::less<>>;

// Messages one handler holds back at most; later ones are dropped until a flush.
inline constexpr std::size_t kDVAZMSGHandlerMaxBufferedNotifications = 256;

class DVAZMSGHandler : public platform::Object {
public:
    DVAZMSGHandler() = default;

    // The class's table; the base has none (nullptr).
    virtual const DVAZMSGActionTable* actionBlockDictionary() const { return nullptr; }

    // Whether the message is to be held back now; the base never holds back.
    virtual bool shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>& notification,
                                                const DVAAdViewPtr& adView) {
        return false;
    }

    // The page of the ad view goes (new content, a reload, its page stopped or
    // its web process gone); what the handler does for that page ends. The
    // base does nothing.
    virtual void adViewPageWillGo(const DVAAdViewPtr& adView) {}

    // Parses a message URL and offers the message; false for any other URL.
    bool handleRequestAdView(const platform::URLRequest& request, const DVAAdViewPtr& adView);
    // True when the name is in this class's table (the action ran or the
    // message was held back); the answer says nothing about the action's outcome.
    bool handleNotificationAdView(const std::shared_ptr<DVANotification>& notification, const DVAAdViewPtr& adView);
    // Replays the held-back messages, oldest first; messages held back again
    // (or by the replayed actions) wait for the next flush.
    void flushBuffer();

    std::size_t bufferedNotificationCount() const { return bufferedNotifications_.size(); }
    std::string className() const override { return "DVAZMSGHandler"; }

protected:
    // An action that calls a member function of the subclass H.
    template <typename H>
    static DVAZMSGActionBlock action(void (H::*method)(const DVAAdViewPtr&, const platform::Dictionary&)) {
        return [method](DVAZMSGHandler& handler, const DVAAdViewPtr& adView, const platform::Dictionary& parameters) {
            (static_cast<H&>(handler).*method)(adView, parameters);
        };
    }

private:
    std::vector<std::pair<std::shared_ptr<DVANotification>, DVAAdViewPtr>> bufferedNotifications_;
};
