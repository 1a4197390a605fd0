#include "platform/services/MessageComposeViewController.h"

#include "platform/runtime/ClassRegistry.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> canSend{true};

ClassRegistration registration{
    {kMessageComposeViewControllerClassName, "UIViewController",
     [] { return std::static_pointer_cast<Object>(std::make_shared<MessageComposeViewController>()); },
     {},
     {"canSendText"}}};

} // namespace

bool MessageComposeViewController::canSendText() { return canSend; }

void MessageComposeViewController::setCanSendText(bool value) { canSend = value; }

} // namespace platform
