/*
 * Registers the message composer with the class registry, with a factory that makes instances, and
 * reports a finish result synchronously to the delegate.
 */
#include "platform/services/MessageComposeViewController.h"

#include "platform/runtime/ClassRegistry.h"

#include <atomic>

namespace platform {

namespace {

// Shared by all composers; atomic, so setting and reading it need no lock.
std::atomic<bool> canSend{true};

ClassRegistration messageComposeViewControllerRegistration{
    {kMessageComposeViewControllerClassName, "UIViewController",
     [] { return std::static_pointer_cast<Object>(std::make_shared<MessageComposeViewController>()); },
     {},
     {"canSendText"}}};

} // namespace

bool MessageComposeViewController::canSendText() { return canSend; }

void MessageComposeViewController::setCanSendText(bool value) { canSend = value; }

} // namespace platform

namespace platform {

void MessageComposeViewController::finishWithResult(MessageComposeResult result) {
    // Holding the locked pointer keeps the delegate from being destroyed during its own callback.
    if (auto delegate = messageComposeDelegate())
        delegate->messageComposeViewControllerDidFinishWithResult(
            std::static_pointer_cast<MessageComposeViewController>(self()), result);
}

} // namespace platform
