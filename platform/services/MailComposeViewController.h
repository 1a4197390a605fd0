#pragma once
// MailComposeViewController: the system's mail composer. Modelled: whether
// the device can send mail (settable from tests; yes by default) and the
// finish callback: finishWithResultError stands for the user sending,
// saving or cancelling, and tells the composer's delegate (held weakly).
// Main thread.
#include "platform/foundation/Error.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

namespace platform {

inline constexpr const char* kMailComposeViewControllerClassName = "MFMailComposeViewController";

class MailComposeViewController;

enum class MailComposeResult { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResultError(const std::shared_ptr<MailComposeViewController>& controller,
                                                               MailComposeResult result,
                                                               const std::optional<Error>& error) = 0;
};

class MailComposeViewController : public ViewController {
public:
    std::string className() const override { return kMailComposeViewControllerClassName; }

    static bool canSendMail();

    std::shared_ptr<MailComposeViewControllerDelegate> mailComposeDelegate() const { return delegate_.lock(); }
    void setMailComposeDelegate(const std::shared_ptr<MailComposeViewControllerDelegate>& delegate) {
        delegate_ = delegate;
    }

    // ---- Device model ----
    static void setCanSendMail(bool canSend);
    // The user sent, saved or cancelled: the delegate, if any, hears of it.
    void finishWithResultError(MailComposeResult result, const std::optional<Error>& error = std::nullopt);

private:
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
};

} // namespace platform
