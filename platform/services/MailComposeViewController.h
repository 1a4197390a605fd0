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
#include <vector>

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

    // What the composer is filled in with.
    const std::vector<std::string>& toRecipients() const { return to_; }
    void setToRecipients(std::vector<std::string> recipients) { to_ = std::move(recipients); }
    const std::vector<std::string>& ccRecipients() const { return cc_; }
    void setCcRecipients(std::vector<std::string> recipients) { cc_ = std::move(recipients); }
    const std::vector<std::string>& bccRecipients() const { return bcc_; }
    void setBccRecipients(std::vector<std::string> recipients) { bcc_ = std::move(recipients); }
    const std::optional<std::string>& subject() const { return subject_; }
    void setSubject(std::optional<std::string> subject) { subject_ = std::move(subject); }
    const std::optional<std::string>& messageBody() const { return body_; }
    bool messageBodyIsHTML() const { return bodyIsHTML_; }
    void setMessageBodyIsHTML(std::optional<std::string> body, bool isHTML) {
        body_ = std::move(body);
        bodyIsHTML_ = isHTML;
    }

    // ---- Device model ----
    static void setCanSendMail(bool canSend);
    // The user sent, saved or cancelled: the delegate, if any, hears of it.
    void finishWithResultError(MailComposeResult result, const std::optional<Error>& error = std::nullopt);

private:
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::vector<std::string> to_, cc_, bcc_;
    std::optional<std::string> subject_, body_;
    bool bodyIsHTML_ = false;
};

} // namespace platform
