#pragma once
// The pages that must go on while one ad's page is ended: the SDK core page,
// another ad's page in a web process of its own (as a slot's is), and a page
// in the context's shared process (as support pages and the in-app browser
// are). The tests of every owner of an ad page load them, make that page loop
// or balloon, and check that these still answer from the processes they had.
// Main thread, under xvfb-run (a BridgeTest's servers and engine).
#include "tests/sdk/render/AdPageTestSupport.h"

#include "adserver/lib/AdServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace adpagetest {

// What a hostile ad page does once shown, in the tests of every owner of an
// ad page: loop (its process's liveness watch ends it), or download past its
// allowance before a tap (its budget stops it and the log names its ad unit).
struct HostilePageCase {
    const char* name;
    std::string script;  // run in the page once it is shown; answers "1"
    std::string logged;  // what the log says, or empty
};
inline std::vector<HostilePageCase> hostilePageCases(const std::string& serverBaseURL, const std::string& adUnitID) {
    return {
        {"loops", "setTimeout(function () { for (;;) {} }, 50); 1", ""},
        {"downloads",
         "var i = new Image(); i.src = '" + serverBaseURL + adserver::kHostileFolder +
             "large.png?request_id=" + adUnitID + "'; document.body.appendChild(i); 1",
         "Stopped the ad of ad unit " + adUnitID},
    };
}

class AdPageBystanders {
public:
    // Loads the three pages and notes their processes.
    ::testing::AssertionResult load() {
        ownProcessAd_ = DVAAdView::create({0, 0, 320, 50});
        sharedProcessPage_ = DVAAdView::create({0, 0, 320, 50});
        ownProcessAd_->runInOwnWebProcess();
        for (const auto& view : {ownProcessAd_, sharedProcessPage_}) {
            view->setDelegate(delegate_);
            view->loadHTMLStringBaseURL(page("<p>bystander</p>"), platform::URL::create("https://bystander.invalid/"));
        }
        auto controller = DVASDKCoreController::sharedInstance();
        controller->attemptToRefreshActiveWebViewSDKCore();
        const bool loaded = platform::testing::runMainUntil([&] {
            auto core = controller->activeSDKCoreWebView();
            return core && !core->adView()->isLoading() && !ownProcessAd_->isLoading() &&
                   !sharedProcessPage_->isLoading();
        });
        if (!loaded) return ::testing::AssertionFailure() << "a bystander page did not load";
        processes_.clear();
        for (const auto& view : views()) {
            if (bridgetest::evaluateInAdView(view, "1 + 1") != "2")
                return ::testing::AssertionFailure() << "a bystander page does not answer";
            processes_.push_back(processOf(view));
        }
        if (processes_[0] == processes_[2] || processes_[1] == processes_[2])
            return ::testing::AssertionFailure() << "the shared page is in an own process";
        return ::testing::AssertionSuccess();
    }

    // Each page still answers, from the process it had, and none heard its page end.
    ::testing::AssertionResult goOn() const {
        const auto current = views();
        const char* names[] = {"the SDK core page", "the ad in its own process", "the page in the shared process"};
        for (std::size_t index = 0; index < current.size(); ++index) {
            if (bridgetest::evaluateInAdView(current[index], "1 + 1") != "2")
                return ::testing::AssertionFailure() << names[index] << " does not answer";
            if (processOf(current[index]) != processes_[index])
                return ::testing::AssertionFailure() << names[index] << " lost its process";
        }
        if (!delegate_->ends.empty())
            return ::testing::AssertionFailure() << "a bystander page ended: " << delegate_->ends[0].description();
        return ::testing::AssertionSuccess();
    }

private:
    std::vector<std::shared_ptr<DVAAdView>> views() const {
        auto core = DVASDKCoreController::sharedInstance()->activeSDKCoreWebView();
        return {core ? core->adView() : nullptr, ownProcessAd_, sharedProcessPage_};
    }
    static int processOf(const std::shared_ptr<DVAAdView>& view) {
        const auto& engine = view && view->webView() ? view->webView()->webView() : nullptr;
        if (!engine) return 0;
        int process = 0;
        platform::testing::runMainUntil([&] {
            const auto usage = engine->webProcessUsage();
            process = usage ? usage->processIdentifier : 0;
            return process != 0;
        });
        return process;
    }

    std::shared_ptr<RecordingAdViewDelegate> delegate_ = RecordingAdViewDelegate::create();
    std::shared_ptr<DVAAdView> ownProcessAd_;
    std::shared_ptr<DVAAdView> sharedProcessPage_;
    std::vector<int> processes_;
};

} // namespace adpagetest
