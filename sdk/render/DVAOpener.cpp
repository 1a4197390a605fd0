#include "sdk/render/DVAOpener.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "sdk/net/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVAAutoClickProtection.h"
#include "sdk/request/DVASlot.h"

bool DVAOpener::shouldPerformOpenAction() {
    if (!autoClickProtection_ || !autoClickProtection_->enabled()) return true;
    auto adView = this->adView();
    if (adView && adView->touched()) return true;
    autoClickProtection_->reportSpamOpenActionWithAdDebugDialogStringNavigationURLString(
        adView ? adView->adDebugDialogString() : std::nullopt, navigationURLString_);
    return false;
}

void DVAOpener::didOpenURL(const platform::URLPtr& url) {
    auto slot = this->slot();
    if (slot) slot->adWasClicked();
    if (auto adView = this->adView(); adView && url) DVAAdURLStash::sharedInstance()->adViewDidClickThroughToURL(adView, url);
    if (slot) slot->pingClickURLs();
}

void DVAOpener::openApp(const platform::URLPtr& url) {
    platform::assertIsMainThread();
    if (!url || !shouldPerformOpenAction()) return;
    // PLACEHOLDER: confirmation alerts for calls, leaving the application and the store and in-app
    // browser routes join here with the rest of the opener; until then every URL goes to the system.
    didOpenURL(url);
    // The system opens it after the current event has finished.
    platform::OperationQueue::main()->addOperation([url] { platform::Application::sharedApplication()->openURL(url); });
}

void DVAOpener::openEmailComposer(const platform::URLPtr& url) {
    // PLACEHOLDER: the mail composer arrives with the composer delegates.
    (void)url;
}

void DVAOpener::openSmsComposer(const platform::URLPtr& url) {
    // PLACEHOLDER: the message composer arrives with the composer delegates.
    (void)url;
}
