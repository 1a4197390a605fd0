#pragma once
// DVAMessageComposeDelegateProxy: the text-message composer's delegate on
// behalf of an opener that may be gone by the time the user sends or
// cancels; the twin of DVAMailComposeDelegateProxy (see there).
//
// Threads: main thread; the proxy's own dismissal runs on a later main-queue turn.
#include "platform/services/MessageComposeViewController.h"
#include "sdk/render/DVAComposerAttachment.h"

#include <memory>

class DVAMessageComposeDelegateProxy : public platform::Object,
                                       public platform::MessageComposeViewControllerDelegate {
public:
    static std::shared_ptr<DVAMessageComposeDelegateProxy> associatedDelegateProxyForController(
        const std::shared_ptr<platform::MessageComposeViewController>& composer);
    std::string className() const override { return "DVAMessageComposeDelegateProxy"; }

    std::shared_ptr<platform::MessageComposeViewControllerDelegate> messageComposeDelegate() const {
        return messageComposeDelegate_.lock();
    }
    void setMessageComposeDelegate(const std::shared_ptr<platform::MessageComposeViewControllerDelegate>& delegate) {
        messageComposeDelegate_ = delegate;
    }
    const std::shared_ptr<platform::MessageComposeViewController>& messageComposeViewController() const {
        return attachment_.composer();
    }
    void setMessageComposeViewController(const std::shared_ptr<platform::MessageComposeViewController>& composer);
    bool isProxying() const { return attachment_.isHoldingProxy(); }
    void stopProxying();

    void messageComposeViewControllerDidFinishWithResult(
        const std::shared_ptr<platform::MessageComposeViewController>& composer,
        platform::MessageComposeResult result) override;

private:
    DVAMessageComposeDelegateProxy() = default;
    std::weak_ptr<platform::MessageComposeViewControllerDelegate> messageComposeDelegate_;
    DVAComposerAttachment<platform::MessageComposeViewController, platform::MessageComposeViewControllerDelegate> attachment_;
};
