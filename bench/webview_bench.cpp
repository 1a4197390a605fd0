// Cost of making a web view, loading a small page and receiving the page's
// first "zmsg" navigation, 50 times per iteration: through the platform's two
// web view flavours, against the same loop written directly on WebKitGTK
// (views related to one hidden view, so in one web process, drawn the same way).
// Run under xvfb-run.
#include "bench/BenchSupport.h"
#include "bench/WebBenchSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "platform/web/WebKitWebView.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// The engine's C type is also called WebKitWebView, so platform names are
// brought in one by one.
using platform::Error;
using platform::NavigationAction;
using platform::NavigationActionPolicy;
using platform::NavigationDelegate;
using platform::Rect;
using platform::RunLoop;
using platform::UIKitWebView;
using platform::UIKitWebViewDelegate;
using platform::URL;
using platform::URLRequest;
using platform::WebEngine;
using platform::WebViewNavigationType;

namespace {

constexpr int kViewsPerIteration = 50;
constexpr const char* kPage = "<body>ad<script>location.href = 'zmsg://ready?n=1';</script></body>";

using bench::startEngine;

class ZmsgDelegate : public UIKitWebViewDelegate, public NavigationDelegate {
public:
    bool received = false;
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<UIKitWebView>&,
                                                                        const URLRequest& request,
                                                                        WebViewNavigationType) override {
        return !isZmsg(request);
    }
    bool webViewDecidePolicyForNavigationActionDecisionHandler(
        const std::shared_ptr<platform::WebKitWebView>&, const NavigationAction& action,
        std::function<void(NavigationActionPolicy)> handler) override {
        handler(isZmsg(action.request) ? NavigationActionPolicy::Cancel : NavigationActionPolicy::Allow);
        return true;
    }

private:
    bool isZmsg(const URLRequest& request) {
        bool zmsg = request.URLString().rfind("zmsg:", 0) == 0;
        received |= zmsg;
        return zmsg;
    }
};

template <typename View> std::shared_ptr<View> makeView();
template <> std::shared_ptr<UIKitWebView> makeView() { return UIKitWebView::create(Rect(0, 0, 320, 50)); }
template <> std::shared_ptr<platform::WebKitWebView> makeView() { return platform::WebKitWebView::create(Rect(0, 0, 320, 50)); }

template <typename View> void attach(View& view, const std::shared_ptr<ZmsgDelegate>& delegate);
template <> void attach(UIKitWebView& view, const std::shared_ptr<ZmsgDelegate>& delegate) { view.setDelegate(delegate); }
template <> void attach(platform::WebKitWebView& view, const std::shared_ptr<ZmsgDelegate>& delegate) {
    view.setNavigationDelegate(delegate);
}

template <typename View> bool platformCycle() {
    auto delegate = std::make_shared<ZmsgDelegate>();
    auto view = makeView<View>();
    if (!view) return false;
    attach(*view, delegate);
    view->loadHTMLStringBaseURL(kPage, URL::create("http://bench.test/ad"));
    return RunLoop::main().runUntil([&] { return delegate->received; }, 10.0);
}

template <typename View> void BM_PlatformWebView(benchmark::State& state) {
    if (!startEngine(state)) return;
    platformCycle<View>();  // the first view starts the web process
    for (auto _ : state)
        for (int i = 0; i < kViewsPerIteration; ++i)
            if (!platformCycle<View>()) state.SkipWithError("no zmsg navigation arrived");
}

// ---- The same loop on WebKitGTK directly.

gboolean directDecide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (std::strncmp(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)), "zmsg:", 5) != 0)
        return FALSE;
    *static_cast<bool*>(data) = true;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

bool directCycle(WebKitWebView* related) {
    bool received = false;
    GtkWidget* window = gtk_offscreen_window_new();
    // Drawn as the platform's views draw (without the accelerated compositor).
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings, nullptr));
    g_object_unref(settings);
    gtk_widget_set_size_request(GTK_WIDGET(view), 320, 50);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    g_signal_connect(view, "decide-policy", G_CALLBACK(directDecide), &received);
    webkit_web_view_load_html(view, kPage, "http://bench.test/ad");
    gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (!received && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
    gtk_widget_destroy(window);
    return received;
}

void BM_DirectWebKitGTK(benchmark::State& state) {
    if (!startEngine(state)) return;  // GTK initialisation only; the context is our own
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    auto* related = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr)));
    directCycle(related);
    for (auto _ : state)
        for (int i = 0; i < kViewsPerIteration; ++i)
            if (!directCycle(related)) state.SkipWithError("no zmsg navigation arrived");
    g_object_unref(related);
    g_object_unref(context);
    g_object_unref(data);
}

} // namespace

BENCHMARK(BM_DirectWebKitGTK)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_TEMPLATE(BM_PlatformWebView, UIKitWebView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_TEMPLATE(BM_PlatformWebView, platform::WebKitWebView)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The engine's own timings swing from run to run by more than the gap being
// measured: each ratio is of medians over five rounds, the three benchmarks'
// rounds interleaved at random so that a slow spell of the machine does not
// fall on one of them only.
int main(int argc, char** argv) {
    return bench::runWithRatios(
        argc, argv,
        {
            {"UIKit-flavour web view, 50 × (create, load, first zmsg), median of 5",
             "BM_PlatformWebView<UIKitWebView>/iterations:3/real_time_median",
             "BM_DirectWebKitGTK/iterations:3/real_time_median"},
            {"WebKit-flavour web view, 50 × (create, load, first zmsg), median of 5",
             "BM_PlatformWebView<platform::WebKitWebView>/iterations:3/real_time_median",
             "BM_DirectWebKitGTK/iterations:3/real_time_median"},
        },
        {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
         "--benchmark_report_aggregates_only=true"});
}
