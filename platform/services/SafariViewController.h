#pragma once
// SafariViewController: the system's in-app browser, shown over or inside an
// app's controller for one URL. Modelled as far as apps rely on it: the URL
// it was made for, a "Done" button, and the delegate's calls when the first
// load of the page has completed and when the user closes it. The page itself
// is not loaded (the browser is the system's, not the app's): the model
// reports its first load as completed, successfully, on the main run loop's
// next pass after the browser first appears. Tests model a system without
// the browser with setAvailable(false), which removes the class from the
// class registry.
// Main thread.
#include "platform/foundation/URL.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

#include <memory>

namespace platform {

inline constexpr const char* kSafariViewControllerClassName = "SFSafariViewController";

class SafariViewController;

class SafariViewControllerDelegate {
public:
    virtual ~SafariViewControllerDelegate() = default;
    // The user closed the browser with "Done"; true when implemented.
    virtual bool safariViewControllerDidFinish(const std::shared_ptr<SafariViewController>& controller) { return false; }
    // The first load of the page has completed, well or not; true when implemented.
    virtual bool safariViewControllerDidCompleteInitialLoad(const std::shared_ptr<SafariViewController>& controller,
                                                            bool didLoadSuccessfully) {
        return false;
    }
};

class SafariViewController : public ViewController {
public:
    static std::shared_ptr<SafariViewController> create(URLPtr url);

    const URLPtr& URL() const { return url_; }
    std::shared_ptr<SafariViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<SafariViewControllerDelegate>& delegate) { delegate_ = delegate; }

    // The browser's chrome: a "Done" button and the address.
    void loadView() override;
    const std::shared_ptr<Button>& doneButton() const { return doneButton_; }
    // The user's tap on "Done": the delegate hears of it.
    void tapDone();
    void viewDidAppear(bool animated) override;
    // The first load of the page has completed (once; later calls do nothing).
    void completeInitialLoad(bool didLoadSuccessfully);
    bool initialLoadCompleted() const { return initialLoadCompleted_; }

    std::string className() const override { return kSafariViewControllerClassName; }

    // ---- Device model ----
    static void setAvailable(bool available);

    explicit SafariViewController(URLPtr url) : url_(std::move(url)) {}

private:
    URLPtr url_;
    std::weak_ptr<SafariViewControllerDelegate> delegate_;
    std::shared_ptr<Button> doneButton_;
    bool initialLoadCompleted_ = false;
};

} // namespace platform
