#pragma once
// Shared pieces of the ad view tests: the web engine and the reference
// servers (BridgeTest), a window with a root view controller, pages with a
// small script library (send() posts "zmsg" messages one navigation at a
// time, as ad pages do; received holds the page commands the SDK ran), and
// waits for loads. Under xvfb-run; without a display the tests are skipped.
#include "../core/BridgeTestSupport.h"
#include "../net/PingTestSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewDelegate.h"
#include "sdk/web/DVAUIKitWebView.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace adpagetest {

// The page library, put first in every test page's head.
inline const char* const kPageLibrary = R"(<script>
window.received = [];
// The slot's "volume" event, which every loaded page hears, is left out (the slot's audio tests cover it).
window.ZORO_ReceiveMessage = function(name, parameters) {
  if (name !== 'volume') window.received.push({name: name, parameters: parameters});
};
window.outbox = [];
window.navigating = false;
window.pump = function() {
  if (window.navigating || window.outbox.length === 0) return;
  window.navigating = true;
  window.location.href = window.outbox.shift();
  setTimeout(function() { window.navigating = false; window.pump(); }, 10);
};
window.send = function(name, parameters) {
  var query = Object.keys(parameters || {}).map(function(key) {
    return encodeURIComponent(key) + '=' + encodeURIComponent(parameters[key]);
  }).join('&');
  window.outbox.push('zmsg://ad/' + name + '?' + query);
  window.pump();
};
</script>)";

inline std::string page(const std::string& body, const std::string& head = "") {
    return std::string("<!DOCTYPE html><html><head>") + kPageLibrary + head + "</head><body>" + body + "</body></html>";
}

// Hands `handler` the page message `name` with `parameters`, from `adView`;
// true when the handler took it.
inline bool offer(const std::shared_ptr<DVAZMSGHandler>& handler, const std::string& name,
                  platform::Dictionary parameters, const std::shared_ptr<DVAAdView>& adView = nullptr) {
    return handler->handleNotificationAdView(DVANotification::createWithNameParameters(name, std::move(parameters)), adView);
}

// An ad view delegate that records every navigation decision, the finished
// loads (`onFinish` runs at each) and the ends of its page.
class RecordingAdViewDelegate : public DVAAdViewDelegate {
public:
    static std::shared_ptr<RecordingAdViewDelegate> create() {
        auto delegate = std::make_shared<RecordingAdViewDelegate>();
        delegate->addBaseZMSGHandlers();
        return delegate;
    }
    std::optional<bool> adViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAAdView>& adView,
                                                                       const platform::URLRequest& request,
                                                                       DVAWebViewNavigationType type) override {
        auto answer = DVAAdViewDelegate::adViewShouldStartLoadWithRequestNavigationType(adView, request, type);
        decisions.emplace_back(request.URLString(), answer.value_or(true));
        return answer;
    }
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override {
        ++finished;
        if (onFinish) onFinish();
        return DVAAdViewDelegate::adViewDidFinishLoad(adView);
    }
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>&, const platform::Error& error) override {
        ends.push_back(error);
        return true;
    }
    // The answer for the first decision about a URL, or nullopt.
    std::optional<bool> decisionFor(const std::string& url) const {
        for (const auto& [decided, allowed] : decisions)
            if (decided == url) return allowed;
        return std::nullopt;
    }
    std::vector<std::pair<std::string, bool>> decisions;
    int finished = 0;
    std::function<void()> onFinish;
    std::vector<platform::Error> ends;
};

class AdPageTest : public bridgetest::BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
    }
    // The settings a test gave (the web view flavour, the switches and delays
    // of the page tests) go with it.
    void TearDown() override {
        for (const char* key : {"/dovade/ads/wv_class", "/dovade/ads/deeplinkplus_enabled",
                                "/dovade/ads/enable_refresh_zmsg_protection", "/dovade/ads/use_cancelled_url_error",
                                "/dovade/ads/wv_content_size_delay", "/dovade/ads/zads:rendered_content_check:enabled"})
            platform::UserDefaults::standard()->removeObjectForKey(key);
        BridgeTest::TearDown();
    }

    std::string baseURL() const { return server_->baseURL() + adserver::kAdPath + "?slotname=unit"; }
    std::string landingURL() const { return server_->baseURL() + adserver::kLandingPath; }

    // Loads the HTML into the ad view and waits for the page's script library.
    static bool loadHTML(const std::shared_ptr<DVAAdView>& adView, const std::string& html, const std::string& base) {
        adView->loadHTMLStringBaseURL(html, platform::URL::create(base));
        return waitFor([&] { return !adView->isLoading() && evaluate(adView, "typeof window.send") == "function"; });
    }

    static std::string evaluate(const std::shared_ptr<DVAAdView>& adView, const std::string& script) {
        auto view = std::static_pointer_cast<DVAUIKitWebView>(adView->webView())->platformWebView();
        return view->stringByEvaluatingJavaScriptFromString(script);
    }

    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    std::shared_ptr<platform::ViewController> root_ = platform::ViewController::create();
};

} // namespace adpagetest
