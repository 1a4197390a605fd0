#include "platform/web/PageDownloads.h"

#include <webkit2/webkit2.h>

namespace platform {

namespace {
constexpr const char* kCountKey = "kestrane-page-downloads";

std::uint64_t* counter(_WebKitWebView* view) {
    return view ? static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(view), kCountKey)) : nullptr;
}

void onResponse(WebKitWebResource* resource, GParamSpec*, gpointer view) {
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    if (std::uint64_t* count = counter(static_cast<_WebKitWebView*>(view)); count && response)
        *count += webkit_uri_response_get_content_length(response);
}

void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest*, gpointer) {
    // Disconnected when the view goes: a resource may outlive it.
    g_signal_connect_object(resource, "notify::response", G_CALLBACK(onResponse), view, GConnectFlags(0));
}
} // namespace

void watchPageDownloads(_WebKitWebView* view, bool countsResponses) {
    g_object_set_data_full(G_OBJECT(view), kCountKey, new std::uint64_t(0),
                           [](gpointer count) { delete static_cast<std::uint64_t*>(count); });
    if (countsResponses) g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), nullptr);
}

void countPageDownload(_WebKitWebView* view, std::size_t bytes) {
    if (std::uint64_t* count = counter(view)) *count += bytes;
}

std::uint64_t pageDownloads(_WebKitWebView* view) {
    const std::uint64_t* count = counter(view);
    return count ? *count : 0;
}

} // namespace platform
