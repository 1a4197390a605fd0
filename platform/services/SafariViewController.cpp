/*
 * Models the in-app browser: a bar with a button and the address, and two reports to a weakly held
 * delegate. The first appearance leads, one main-queue turn later, to the report of the initial
 * load; a tap on the button leads to the report that the user is done. A registry entry, made at
 * start-up, tells whether the system has the browser.
 */
#include "platform/services/SafariViewController.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/ui/Color.h"
#include "platform/ui/Label.h"
#include "platform/ui/Screen.h"

namespace platform {

namespace {

// Shared by the start-up registration and setAvailable, so that making the browser available again
// restores the same entry. It has no factory.
ClassInfo classInfo() { return {kSafariViewControllerClassName, "UIViewController", nullptr, {}, {}}; }

ClassRegistration safariViewControllerRegistration{classInfo()};

} // namespace

std::shared_ptr<SafariViewController> SafariViewController::create(URLPtr url) {
    return std::make_shared<SafariViewController>(std::move(url));
}

void SafariViewController::loadView() {
    auto view = View::create(Screen::mainScreen()->bounds());
    view->setBackgroundColor(Color::whiteColor());
    // The bar is 44 high. On a view 320 wide the button spans 8 to 68 and the address 76 to 312,
    // which leaves gaps of 8.
    auto bar = View::create({0, 0, view->bounds().size.width, 44});
    bar->setBackgroundColor(Color::white(0.95));
    doneButton_ = std::make_shared<Button>(Rect{8, 7, 60, 30}, ButtonType::System);
    doneButton_->setTitleForState("Done", ControlStateNormal);
    // The controller owns the button and the button its action, so a strong pointer in the action
    // would close a cycle and keep all of them alive.
    std::weak_ptr<SafariViewController> weak = std::static_pointer_cast<SafariViewController>(self());
    doneButton_->addAction([weak](const ControlPtr&) {
        if (auto controller = weak.lock()) controller->tapDone();
    }, ControlEventTouchUpInside, this);
    auto address = Label::create({76, 7, view->bounds().size.width - 84, 30});
    address->setFont(Font::systemFontOfSize(13));
    address->setText(url_ ? url_->absoluteString() : std::string());
    bar->addSubview(doneButton_);
    bar->addSubview(address);
    view->addSubview(bar);
    setView(view);
}

// Only tells the delegate; the browser is not dismissed here.
void SafariViewController::tapDone() {
    auto self = std::static_pointer_cast<SafariViewController>(this->self());
    if (auto delegate = this->delegate()) delegate->safariViewControllerDidFinish(self);
}

void SafariViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The queued block holds the controller weakly: if it is gone by then, no load is reported.
    // Each later appearance queues a block too, which completeInitialLoad ignores.
    std::weak_ptr<SafariViewController> weak = std::static_pointer_cast<SafariViewController>(self());
    DispatchQueue::main()->async([weak] {
        if (auto controller = weak.lock()) controller->completeInitialLoad(true);
    });
}

void SafariViewController::completeInitialLoad(bool didLoadSuccessfully) {
    if (initialLoadCompleted_) return;
    // Set before the delegate is called, so a nested call returns early. It is set without a
    // delegate too, and one that arrives later is not told.
    initialLoadCompleted_ = true;
    auto self = std::static_pointer_cast<SafariViewController>(this->self());
    if (auto delegate = this->delegate()) delegate->safariViewControllerDidCompleteInitialLoad(self, didLoadSuccessfully);
}

// Changes the registry entry only; create() does not consult it.
void SafariViewController::setAvailable(bool available) {
    if (available) ClassRegistry::shared().registerClass(classInfo());
    else ClassRegistry::shared().removeClass(kSafariViewControllerClassName);
}

} // namespace platform
