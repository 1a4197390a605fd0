#pragma once
// MessageComposeViewController: the system's text-message composer. The
// device's capability (settable from tests; a phone can by default) and the
// composer's finish callback are modelled: finishWithResult stands for the
// user sending or cancelling, and tells the composer's delegate (held weakly).
// Main thread.
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kMessageComposeViewControllerClassName = "MFMessageComposeViewController";

class MessageComposeViewController;

enum class MessageComposeResult { Cancelled = 0, Sent = 1, Failed = 2 };

class MessageComposeViewControllerDelegate {
public:
    virtual ~MessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewControllerDidFinishWithResult(
        const std::shared_ptr<MessageComposeViewController>& controller, MessageComposeResult result) = 0;
};

class MessageComposeViewController : public ViewController {
public:
    std::string className() const override { return kMessageComposeViewControllerClassName; }

    static bool canSendText();

    std::shared_ptr<MessageComposeViewControllerDelegate> messageComposeDelegate() const { return delegate_.lock(); }
    void setMessageComposeDelegate(const std::shared_ptr<MessageComposeViewControllerDelegate>& delegate) {
        delegate_ = delegate;
    }

    // What the composer is filled in with.
    const std::vector<std::string>& recipients() const { return recipients_; }
    void setRecipients(std::vector<std::string> recipients) { recipients_ = std::move(recipients); }
    const std::optional<std::string>& body() const { return body_; }
    void setBody(std::optional<std::string> body) { body_ = std::move(body); }
    const std::optional<std::string>& subject() const { return subject_; }
    void setSubject(std::optional<std::string> subject) { subject_ = std::move(subject); }

    // ---- Device model ----
    static void setCanSendText(bool canSend);
    // The user sent or cancelled: the delegate, if any, hears of it.
    void finishWithResult(MessageComposeResult result);

private:
    std::weak_ptr<MessageComposeViewControllerDelegate> delegate_;
    std::vector<std::string> recipients_;
    std::optional<std::string> body_, subject_;
};

} // namespace platform
