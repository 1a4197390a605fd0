#include "platform/web/PageDownloads.h"

#include <webkit2/webkit2.h>

#include <utility>

namespace platform {

namespace {
constexpr const char* kCountKey = "kestrane-page-downloads";

struct PageDownloadCount {
    std::uint64_t bytes = 0;
    std::function<void()> grew;
};

PageDownloadCount* counter(_WebKitWebView* view) {
    return view ? static_cast<PageDownloadCount*>(g_object_get_data(G_OBJECT(view), kCountKey)) : nullptr;
}

void add(_WebKitWebView* view, std::uint64_t bytes) {
    PageDownloadCount* count = counter(view);
    if (!count || !bytes) return;
    count->bytes += bytes;
    if (count->grew) count->grew();
}

void onResponse(WebKitWebResource* resource, GParamSpec*, gpointer view) {
    if (WebKitURIResponse* response = webkit_web_resource_get_response(resource))
        add(static_cast<_WebKitWebView*>(view), webkit_uri_response_get_content_length(response));
}

void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
    // Disconnected when the view goes: a resource may outlive it.
    g_signal_connect_object(resource, "notify::response", G_CALLBACK(onResponse), view, GConnectFlags(0));
}
} // namespace

void watchPageDownloads(_WebKitWebView* view, bool countsResponses, std::function<void()> grew) {
    g_object_set_data_full(G_OBJECT(view), kCountKey, new PageDownloadCount{0, std::move(grew)},
                           [](gpointer count) { delete static_cast<PageDownloadCount*>(count); });
    if (countsResponses) g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), nullptr);
}

void countPageDownload(_WebKitWebView* view, std::size_t bytes) { add(view, bytes); }

std::uint64_t pageDownloads(_WebKitWebView* view) {
    const PageDownloadCount* count = counter(view);
    return count ? count->bytes : 0;
}

} // namespace platform
