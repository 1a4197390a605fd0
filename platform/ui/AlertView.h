#pragma once
// AlertView: the legacy modal alert with a delegate, a cancel button and
// other buttons. Shown alerts are kept (strongly) in a list that tests and
// the app driver read and answer with tapButtonAtIndex.
//
// Button indexes: the cancel button, when there is one, is 0; the other
// buttons follow in order; firstOtherButtonIndex is -1 without others.
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AlertView;
using AlertViewPtr = std::shared_ptr<AlertView>;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& alertView, long buttonIndex) {}
    // Returns true when implemented; otherwise a system cancel clicks the cancel button.
    virtual bool alertViewCancel(AlertView& alertView) { return false; }
    virtual void willPresentAlertView(AlertView& alertView) {}
    virtual void didPresentAlertView(AlertView& alertView) {}
    virtual void alertViewWillDismissWithButtonIndex(AlertView& alertView, long buttonIndex) {}
    virtual void alertViewDidDismissWithButtonIndex(AlertView& alertView, long buttonIndex) {}
};

class AlertView : public Object {
public:
    AlertView(std::string title, std::string message, const std::shared_ptr<AlertViewDelegate>& delegate,
              std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles);
    static AlertViewPtr create(std::string title, std::string message,
                               const std::shared_ptr<AlertViewDelegate>& delegate,
                               std::optional<std::string> cancelButtonTitle,
                               std::vector<std::string> otherButtonTitles = {});

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<AlertViewDelegate>& delegate) { delegate_ = delegate; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

    long addButtonWithTitle(std::string title);
    long numberOfButtons() const { return static_cast<long>(buttons_.size()); }
    // "" for an index out of range.
    std::string buttonTitleAtIndex(long index) const;
    long cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(long index);
    long firstOtherButtonIndex() const;

    // Shows the alert (once; showing it again does nothing).
    void show();
    bool isVisible() const { return visible_; }
    // Dismisses as if the button had been chosen, without the clicked call.
    void dismissWithClickedButtonIndexAnimated(long buttonIndex, bool animated);
    // A user's tap: clicked, then will/did dismiss. Nothing for an index out of range.
    void tapButtonAtIndex(long buttonIndex);
    // A tap on the button with this title; false when there is none.
    bool tapButtonWithTitle(const std::string& title);
    // The system's cancel (as when the app is sent to the background).
    void cancel();

    // Alerts shown and not yet dismissed, oldest first.
    static std::vector<AlertViewPtr> visibleAlertViews();

private:
    std::string title_;
    std::string message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    std::vector<std::string> buttons_;
    long cancelIndex_ = -1;
    bool visible_ = false;
    int tag_ = 0;
};

} // namespace platform
