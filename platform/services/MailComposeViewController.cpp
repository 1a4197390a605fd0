/*
 * Registers the mail composer with the class registry, keeps the can-send switch as one atomic
 * flag for the whole process, and hands a finish result straight to the delegate.
 */
#include "platform/services/MailComposeViewController.h"

#include "platform/runtime/ClassRegistry.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> mailSendable{true};

ClassRegistration mailComposeViewControllerRegistration{
    {kMailComposeViewControllerClassName, "UIViewController",
     [] { return std::static_pointer_cast<Object>(std::make_shared<MailComposeViewController>()); },
     {},
     {"canSendMail"}}};

} // namespace

bool MailComposeViewController::canSendMail() { return mailSendable; }

void MailComposeViewController::setCanSendMail(bool value) { mailSendable = value; }

void MailComposeViewController::finishWithResultError(MailComposeResult result, const std::optional<Error>& error) {
    // The locked pointer keeps the delegate alive until the callback returns; an expired or unset
    // one is skipped.
    if (auto delegate = mailComposeDelegate())
        delegate->mailComposeControllerDidFinishWithResultError(
            std::static_pointer_cast<MailComposeViewController>(self()), result, error);
}

} // namespace platform
