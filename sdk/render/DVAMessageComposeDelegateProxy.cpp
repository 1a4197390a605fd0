/*
 * Answers for the text-message composer: a finished composer is reported to the real delegate if
 * it still exists, and is otherwise dismissed from here, after which the proxy detaches.
 */
#include "sdk/render/DVAMessageComposeDelegateProxy.h"

std::shared_ptr<DVAMessageComposeDelegateProxy> DVAMessageComposeDelegateProxy::associatedDelegateProxyForController(
    const std::shared_ptr<platform::MessageComposeViewController>& composer) {
    std::shared_ptr<DVAMessageComposeDelegateProxy> proxy(new DVAMessageComposeDelegateProxy());
    proxy->setMessageComposeViewController(composer);
    return proxy;
}

void DVAMessageComposeDelegateProxy::setMessageComposeViewController(
    const std::shared_ptr<platform::MessageComposeViewController>& composer) {
    auto self = std::static_pointer_cast<DVAMessageComposeDelegateProxy>(shared_from_this());
    attachment_.attach(composer, self, self, &platform::MessageComposeViewController::setMessageComposeDelegate);
}

void DVAMessageComposeDelegateProxy::stopProxying() {
    setMessageComposeViewController(nullptr);
    messageComposeDelegate_.reset();
}

void DVAMessageComposeDelegateProxy::messageComposeViewControllerDidFinishWithResult(
    const std::shared_ptr<platform::MessageComposeViewController>& composer, platform::MessageComposeResult result) {
    // The locked pointer keeps the delegate alive during the call. Dismissing the composer and
    // stopping the proxy are then left to that delegate.
    if (auto delegate = messageComposeDelegate()) {
        delegate->messageComposeViewControllerDidFinishWithResult(composer, result);
        return;
    }
    auto self = std::static_pointer_cast<DVAMessageComposeDelegateProxy>(shared_from_this());
    // The lambda's strong reference keeps the proxy alive until stopProxying has run, even though
    // that call drops the attachment's hold.
    decltype(attachment_)::dismissThenStop(composer, self, [self] { self->stopProxying(); });
}
