#pragma once
// DVAMailComposeDelegateProxy: the mail composer's delegate on behalf of an
// opener that may be gone by the time the user sends or cancels. While a
// composer is attached the proxy keeps itself alive; the finish callback
// goes to the real delegate (held weakly) while it exists, otherwise the
// proxy dismisses the composer itself and lets go of itself afterwards.
// Made only through associatedDelegateProxyForController.
//
// Threads: main thread; the proxy's own dismissal runs on a later main-queue turn.
#include "platform/services/MailComposeViewController.h"
#include "sdk/render/DVAComposerAttachment.h"

#include <memory>

class DVAMailComposeDelegateProxy : public platform::Object, public platform::MailComposeViewControllerDelegate {
public:
    // A new proxy with the composer attached.
    static std::shared_ptr<DVAMailComposeDelegateProxy> associatedDelegateProxyForController(
        const std::shared_ptr<platform::MailComposeViewController>& composer);
    std::string className() const override { return "DVAMailComposeDelegateProxy"; }

    std::shared_ptr<platform::MailComposeViewControllerDelegate> mailComposeDelegate() const {
        return mailComposeDelegate_.lock();
    }
    void setMailComposeDelegate(const std::shared_ptr<platform::MailComposeViewControllerDelegate>& delegate) {
        mailComposeDelegate_ = delegate;
    }
    const std::shared_ptr<platform::MailComposeViewController>& mailComposeViewController() const { return attachment_.composer(); }
    // Attaches a composer (null detaches); the same composer again changes nothing.
    void setMailComposeViewController(const std::shared_ptr<platform::MailComposeViewController>& composer);
    // Whether the proxy is keeping itself alive.
    bool isProxying() const { return attachment_.isHoldingProxy(); }
    // Detaches the composer, then forgets the real delegate.
    void stopProxying();

    void mailComposeControllerDidFinishWithResultError(const std::shared_ptr<platform::MailComposeViewController>& composer,
                                                       platform::MailComposeResult result,
                                                       const std::optional<platform::Error>& error) override;

private:
    DVAMailComposeDelegateProxy() = default;
    std::weak_ptr<platform::MailComposeViewControllerDelegate> mailComposeDelegate_;
    DVAComposerAttachment<platform::MailComposeViewController, platform::MailComposeViewControllerDelegate> attachment_;
};
