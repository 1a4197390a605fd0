#pragma once
// AlertController: the modern alert, a view controller presented like any
// other, holding actions. A tap on an action dismisses the alert and then
// runs the action's handler.
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

enum class AlertControllerStyle { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction;
using AlertActionPtr = std::shared_ptr<AlertAction>;

class AlertAction : public Object {
public:
    using Handler = std::function<void(const AlertActionPtr& action)>;
    AlertAction(std::string title, AlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static AlertActionPtr actionWithTitleStyleHandler(std::string title, AlertActionStyle style, Handler handler) {
        return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
    }
    const std::string& title() const { return title_; }
    AlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const Handler& handler() const { return handler_; }

private:
    std::string title_;
    AlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};

class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertControllerStyle style);
    static std::shared_ptr<AlertController> alertControllerWithTitleMessagePreferredStyle(std::string title,
                                                                                          std::string message,
                                                                                          AlertControllerStyle style);

    const std::string& message() const { return message_; }
    AlertControllerStyle preferredStyle() const { return style_; }
    void addAction(const AlertActionPtr& action);
    const std::vector<AlertActionPtr>& actions() const { return actions_; }
    AlertActionPtr preferredAction() const { return preferred_; }
    void setPreferredAction(const AlertActionPtr& action) { preferred_ = action; }

    // A user's tap: nothing (false) for a disabled action, an index out of
    // range, or while the alert comes or goes: an alert takes taps only once
    // its presentation has ended (its dismissal could not start before).
    bool tapActionAtIndex(std::size_t index);
    bool tapActionWithTitle(const std::string& title);
    // Whether it takes taps now: neither being presented nor being dismissed.
    bool acceptsTaps() const { return !isBeingPresented() && !isBeingDismissed(); }

    // The alert controller on top of the key window, if one is showing.
    static std::shared_ptr<AlertController> visibleAlertController();

private:
    std::string message_;
    AlertControllerStyle style_;
    std::vector<AlertActionPtr> actions_;
    AlertActionPtr preferred_;
};

} // namespace platform
