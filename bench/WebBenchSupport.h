#pragma once
// What the web-view benchmarks share: starting the engine, and a plain web
// view whose delegate counts the "zmsg" messages its page sends (the raw
// baseline the SDK's message paths are measured against).
#include "adserver/lib/AdServer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/JSON.h"
#include "platform/net/TrustSettings.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>

namespace bench {

// Starts the web engine; false (with the benchmark skipped) when it cannot.
inline bool startEngine(benchmark::State& state) {
    platform::Error error;
    if (platform::WebEngine::shared().start(&error)) return true;
    state.SkipWithError(error.localizedDescription().c_str());
    return false;
}

// Counts the page's "zmsg" navigations (refusing them) and says when the page has loaded.
class ZmsgCountingDelegate : public platform::UIKitWebViewDelegate {
public:
    int messages = 0;
    bool loaded = false;
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<platform::UIKitWebView>&,
                                                                        const platform::URLRequest& request,
                                                                        platform::WebViewNavigationType) override {
        if (request.URLString().rfind("zmsg:", 0) != 0) return true;
        ++messages;
        return false;
    }
    bool webViewDidFinishLoad(const std::shared_ptr<platform::UIKitWebView>&) override {
        loaded = true;
        return true;
    }
};

// A plain web view showing `html` under `baseURL`, its delegate told when it
// has loaded; nullptr (benchmark skipped) when it does not load.
inline std::shared_ptr<platform::UIKitWebView> loadPlainPage(benchmark::State& state, const char* html,
                                                             const char* baseURL,
                                                             const std::shared_ptr<ZmsgCountingDelegate>& delegate) {
    auto view = platform::UIKitWebView::create(platform::Rect(0, 0, 320, 50));
    view->setDelegate(delegate);
    view->loadHTMLStringBaseURL(html, platform::URL::create(baseURL));
    if (platform::RunLoop::main().runUntil([&] { return delegate->loaded; }, 20.0)) return view;
    state.SkipWithError("the page did not load");
    return nullptr;
}

// The web engine and the reference servers playing `scenarioJSON`, with the
// SDK pointed at them (trusted certificate, base URL); nullptr when either
// cannot start.
inline std::unique_ptr<adserver::AdServer> startReferenceServers(const char* scenarioJSON) {
    platform::Error error;
    if (!platform::WebEngine::shared().start(&error)) return nullptr;
    auto server = adserver::AdServer::start({}, &error);
    if (!server) return nullptr;
    platform::TrustSettings::shared().addTrustedCertificatesPEM(server->certificatePEM());
    setenv(platform::kAdsBaseURLEnvironmentVariable, server->baseURL().c_str(), 1);
    server->setScenario(*platform::jsonParse(scenarioJSON));
    return server;
}

} // namespace bench
