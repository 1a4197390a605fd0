/*
 * Turns a tap on an action into a dismissal followed by the action's handler. Both tap methods go
 * through tapActionAtIndex, which makes the checks, and visibleAlertController finds the alert to
 * tap.
 */
#include "platform/ui/AlertController.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace platform {

AlertController::AlertController(std::string title, std::string message, AlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    setTitle(std::move(title));
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitleMessagePreferredStyle(
    std::string title, std::string message, AlertControllerStyle style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(const AlertActionPtr& action) {
    // Null is dropped here because the tap methods dereference each entry unchecked.
    if (action) actions_.push_back(action);
}

bool AlertController::tapActionAtIndex(std::size_t index) {
    if (index >= actions_.size() || !actions_[index]->isEnabled() || !acceptsTaps()) return false;
    auto action = actions_[index];
    // Holds the action by value, since the handler may run after this method has returned.
    auto runHandler = [action] {
        if (action->handler()) action->handler()(action);
    };
    if (presentingViewController()) {
        dismissViewControllerAnimatedCompletion(true, runHandler);
    } else {
        runHandler();
    }
    return true;
}

bool AlertController::tapActionWithTitle(const std::string& title) {
    // Of several actions with one title, just the first is tried, even if it is disabled.
    const auto it = std::find_if(actions_.begin(), actions_.end(),
                                 [&](const AlertActionPtr& a) { return a->title() == title; });
    return it != actions_.end() && tapActionAtIndex(static_cast<std::size_t>(it - actions_.begin()));
}

std::shared_ptr<AlertController> AlertController::visibleAlertController() {
    auto key = Application::sharedApplication()->keyWindow();
    // The cast gives null when another kind of view controller is on top.
    return key ? std::dynamic_pointer_cast<AlertController>(key->topViewController()) : nullptr;
}

} // namespace platform
