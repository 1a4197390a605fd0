/*
 * Keeps an alert's buttons and shown state and tells the delegate of each step. show() puts the
 * alert on a process-wide list; taps and cancel() lead to dismissWithClickedButtonIndexAnimated,
 * which takes it off. The list shares ownership, so a shown alert outlives its creator's
 * reference. Showing and dismissing need an alert owned by a shared_ptr, as create() makes it.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>

namespace platform {

namespace {
std::vector<AlertViewPtr>& shown() {
    static std::vector<AlertViewPtr> list;
    return list;
}
} // namespace

AlertView::AlertView(std::string title, std::string message, const std::shared_ptr<AlertViewDelegate>& delegate,
                     std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)), message_(std::move(message)), delegate_(delegate) {
    // The cancel button goes first: with one, the other titles start at index 1, otherwise at 0.
    if (cancelButtonTitle) {
        buttons_.push_back(std::move(*cancelButtonTitle));
        cancelIndex_ = 0;
    }
    for (auto& t : otherButtonTitles) buttons_.push_back(std::move(t));
}

AlertViewPtr AlertView::create(std::string title, std::string message, const std::shared_ptr<AlertViewDelegate>& delegate,
                               std::optional<std::string> cancelButtonTitle, std::vector<std::string> otherButtonTitles) {
    return std::make_shared<AlertView>(std::move(title), std::move(message), delegate, std::move(cancelButtonTitle),
                                       std::move(otherButtonTitles));
}

long AlertView::addButtonWithTitle(std::string title) {
    buttons_.push_back(std::move(title));
    return static_cast<long>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(long index) const {
    return index >= 0 && index < numberOfButtons() ? buttons_[static_cast<std::size_t>(index)] : std::string();
}

// An index without a button means no cancel button: with two buttons, 2 is stored as -1.
void AlertView::setCancelButtonIndex(long index) { cancelIndex_ = index >= 0 && index < numberOfButtons() ? index : -1; }

// With the cancel button at 0 and one more button this gives 1; with the cancel button alone, -1.
long AlertView::firstOtherButtonIndex() const {
    for (long i = 0; i < numberOfButtons(); ++i) {
        if (i != cancelIndex_) return i;
    }
    return -1;
}

void AlertView::show() {
    if (visible_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (auto d = delegate()) d->willPresentAlertView(*this);
    visible_ = true;
    shown().push_back(self);
    if (auto d = delegate()) d->didPresentAlertView(*this);
}

void AlertView::dismissWithClickedButtonIndexAnimated(long buttonIndex, bool) {
    if (!visible_) return;
    // Erasing the list entry may drop the last other reference; self keeps the alert alive for the
    // final delegate call.
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (auto d = delegate()) d->alertViewWillDismissWithButtonIndex(*this, buttonIndex);
    // Cleared before the last delegate call, so the delegate can show the same alert again from
    // there.
    visible_ = false;
    auto& list = shown();
    list.erase(std::remove(list.begin(), list.end(), self), list.end());
    if (auto d = delegate()) d->alertViewDidDismissWithButtonIndex(*this, buttonIndex);
}

void AlertView::tapButtonAtIndex(long buttonIndex) {
    if (!visible_ || buttonIndex < 0 || buttonIndex >= numberOfButtons()) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    if (auto d = delegate()) d->alertViewClickedButtonAtIndex(*this, buttonIndex);
    // If the delegate already dismissed the alert in its click call, this returns at once and the
    // dismissal isn't reported twice.
    dismissWithClickedButtonIndexAnimated(buttonIndex, true);
}

bool AlertView::tapButtonWithTitle(const std::string& title) {
    const auto it = std::find(buttons_.begin(), buttons_.end(), title);
    if (!visible_ || it == buttons_.end()) return false;
    tapButtonAtIndex(it - buttons_.begin());
    return true;
}

void AlertView::cancel() {
    if (!visible_) return;
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    // When the delegate returns true, the alert closes with the cancel index but no click is
    // reported; otherwise cancelling counts as a tap on the cancel button, or closes with -1 if
    // there is none.
    if (auto d = delegate(); d && d->alertViewCancel(*this)) {
        dismissWithClickedButtonIndexAnimated(cancelIndex_, false);
        return;
    }
    if (cancelIndex_ >= 0) {
        tapButtonAtIndex(cancelIndex_);
    } else {
        dismissWithClickedButtonIndexAnimated(-1, false);
    }
}

// Returns a copy, so a caller can dismiss alerts while looping over it.
std::vector<AlertViewPtr> AlertView::visibleAlertViews() { return shown(); }

} // namespace platform
