/*
 * Forwards the mail composer's finish callback to the real delegate, or closes the composer when
 * that delegate is gone. Attaching and detaching both pass through setMailComposeViewController,
 * so attachment_ alone decides how long the proxy holds itself.
 */
#include "sdk/render/DVAMailComposeDelegateProxy.h"

std::shared_ptr<DVAMailComposeDelegateProxy> DVAMailComposeDelegateProxy::associatedDelegateProxyForController(
    const std::shared_ptr<platform::MailComposeViewController>& composer) {
    // The proxy must be owned by a shared_ptr before the composer is attached, because attaching
    // calls shared_from_this.
    std::shared_ptr<DVAMailComposeDelegateProxy> proxy(new DVAMailComposeDelegateProxy());
    proxy->setMailComposeViewController(composer);
    return proxy;
}

void DVAMailComposeDelegateProxy::setMailComposeViewController(
    const std::shared_ptr<platform::MailComposeViewController>& composer) {
    auto self = std::static_pointer_cast<DVAMailComposeDelegateProxy>(shared_from_this());
    attachment_.attach(composer, self, self, &platform::MailComposeViewController::setMailComposeDelegate);
}

void DVAMailComposeDelegateProxy::stopProxying() {
    // Detaching can end the proxy's hold on itself, yet the next line still touches a member, so
    // the caller needs its own reference.
    setMailComposeViewController(nullptr);
    mailComposeDelegate_.reset();
}

void DVAMailComposeDelegateProxy::mailComposeControllerDidFinishWithResultError(
    const std::shared_ptr<platform::MailComposeViewController>& composer, platform::MailComposeResult result,
    const std::optional<platform::Error>& error) {
    if (auto delegate = mailComposeDelegate()) {
        delegate->mailComposeControllerDidFinishWithResultError(composer, result, error);
        return;
    }
    auto self = std::static_pointer_cast<DVAMailComposeDelegateProxy>(shared_from_this());
    decltype(attachment_)::dismissThenStop(composer, self, [self] { self->stopProxying(); });
}
