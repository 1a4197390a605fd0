/*
 * Declares the handler of viewability messages and the interface through which it passes on those
 * it does not settle on the ad view. The action table leads from a message name to one of the
 * public methods, which then call the reporter or the delegate. Whoever sets the delegate must
 * keep it alive, since the handler does not.
 */
#pragma once
// DVAActiveViewZMSGHandler: the viewability messages of a page.
// "trackActiveViewUnit" starts the ad view's own reporter; an
// "untrackActiveViewUnit" stops it while it reports. Otherwise the untrack and
// "visibilityChanged" carry the measurement's
// "hashCode" and reach the delegate as untrack and visibility calls.
#include "sdk/web/DVAZMSGHandler.h"

#include <cstdint>
#include <memory>

// Declared ahead because the delegate's methods take the handler, while the handler in turn refers
// to the delegate.
class DVAActiveViewZMSGHandler;

// The ID in both calls is the message's "hashCode" as an unsigned number; text that is no number
// arrives as 0.
class DVAActiveViewZMSGHandlerDelegate {
public:
    virtual ~DVAActiveViewZMSGHandlerDelegate() = default;
    virtual void activeViewZMSGHandlerDidReceiveVisibilityNotificationForActiveViewID(
        const std::shared_ptr<DVAActiveViewZMSGHandler>& handler, bool visible, std::uint64_t activeViewID) = 0;
    virtual void activeViewZMSGHandlerDidReceiveUntrackNotificationForActiveViewID(
        const std::shared_ptr<DVAActiveViewZMSGHandler>& handler, std::uint64_t activeViewID) = 0;
};

class DVAActiveViewZMSGHandler : public DVAZMSGHandler {
public:
    // The constructor is private, so each handler starts out owned by a shared_ptr, which
    // selfHandler() depends on.
    static std::shared_ptr<DVAActiveViewZMSGHandler> create() {
        return std::shared_ptr<DVAActiveViewZMSGHandler>(new DVAActiveViewZMSGHandler());
    }

    // Null once the delegate is gone; otherwise the returned pointer keeps it alive during the
    // call.
    std::shared_ptr<DVAActiveViewZMSGHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVAActiveViewZMSGHandlerDelegate>& delegate) { delegate_ = delegate; }

    const DVAZMSGActionTable* actionBlockDictionary() const override;

    void adViewDidReceiveActiveViewTrackActiveViewNotification(const DVAAdViewPtr& adView,
                                                               const platform::Dictionary& parameters);
    void adViewDidReceiveActiveViewUntrackActiveViewNotification(const DVAAdViewPtr& adView,
                                                                 const platform::Dictionary& parameters);
    void adViewDidReceiveActiveViewVisibilityChangedNotification(const DVAAdViewPtr& adView,
                                                                 const platform::Dictionary& parameters);

    std::string className() const override { return "DVAActiveViewZMSGHandler"; }

private:
    DVAActiveViewZMSGHandler() = default;

    std::shared_ptr<DVAActiveViewZMSGHandler> selfHandler() {
        return std::static_pointer_cast<DVAActiveViewZMSGHandler>(shared_from_this());
    }
    // Weak, so a delegate that owns its handler forms no ownership cycle with it.
    std::weak_ptr<DVAActiveViewZMSGHandlerDelegate> delegate_;
};
