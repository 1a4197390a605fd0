#include "platform/web/PageDownloads.h"

#include "platform/web/WebEngine.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <optional>
#include <utility>

namespace platform {

namespace {
constexpr const char* kCountKey = "kestrane-page-downloads";
constexpr const char* kDocumentKey = "kestrane-page-document";

struct PageDownloadCount {
    std::uint64_t bytes = 0;
    std::uint64_t uncounted = 0;
    UncountedLoads loads = UncountedLoads::Allowed;
    std::function<void()> grew;
};

PageDownloadCount* counter(_WebKitWebView* view) {
    return view ? static_cast<PageDownloadCount*>(g_object_get_data(G_OBJECT(view), kCountKey)) : nullptr;
}

void grown(PageDownloadCount& count) {
    if (count.grew) count.grew();
}

void add(_WebKitWebView* view, std::uint64_t bytes) {
    PageDownloadCount* count = counter(view);
    if (!count || !bytes) return;
    count->bytes += bytes;
    grown(*count);
}

// What the network gives: the engine's own loads of http(s) addresses (the
// private scheme's loads are the loading system's, counted as they come; the
// engine names such a load by its original address until it is answered).
bool isNetworkAddress(const char* uri) {
    return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://"));
}

// A document's request (the page's, a frame's): what the engine names it in
// "Sec-Fetch-Dest", which no page can set. Without that header (plain http to
// another host than this one) nothing tells a document from a fetch.
bool isDocumentRequest(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* destination = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    return destination && (std::strcmp(destination, "document") == 0 || std::strcmp(destination, "iframe") == 0 ||
                           std::strcmp(destination, "frame") == 0);
}

// The length of the body the response announces; nullopt when it announces
// none (a chunked body, or one that runs to the connection's end). A response
// that has no body announces 0, and so does one the engine made itself
// without a status (a page loaded from a string, at its base address).
std::optional<std::uint64_t> announcedLength(WebKitURIResponse* response) {
    const guint status = webkit_uri_response_get_status_code(response);
    if (status < 200 || status == 204 || status == 304) return 0;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    if (!headers || soup_message_headers_header_contains(headers, "Transfer-Encoding", "chunked") ||
        !soup_message_headers_get_one(headers, "Content-Length"))
        return std::nullopt;
    return webkit_uri_response_get_content_length(response);
}

void onResponse(WebKitWebResource* resource, GParamSpec*, gpointer view) {
    WebKitURIResponse* response = webkit_web_resource_get_response(resource);
    PageDownloadCount* count = counter(static_cast<_WebKitWebView*>(view));
    // A sub-resource the extension sent to the private scheme starts with its own address.
    if (!response || !count || !isNetworkAddress(webkit_uri_response_get_uri(response))) return;
    if (const auto length = announcedLength(response)) {
        add(static_cast<_WebKitWebView*>(view), *length);
    } else if (!g_object_get_data(G_OBJECT(resource), kDocumentKey)) {
        // A document without a length was refused at its response where the view refuses such.
        ++count->uncounted;
        grown(*count);
    }
}

void onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource, WebKitURIRequest* request, gpointer) {
    if (!isNetworkAddress(webkit_web_resource_get_uri(resource))) return;
    if (g_strcmp0(webkit_uri_request_get_http_method(request), "HEAD") == 0) return;  // no body comes
    if (isDocumentRequest(request)) g_object_set_data(G_OBJECT(resource), kDocumentKey, GINT_TO_POINTER(1));
    // Disconnected when the view goes: a resource may outlive it.
    g_signal_connect_object(resource, "notify::response", G_CALLBACK(onResponse), view, GConnectFlags(0));
}
} // namespace

void watchPageDownloads(_WebKitWebView* view, UncountedLoads loads, std::function<void()> grew) {
    g_object_set_data_full(G_OBJECT(view), kCountKey, new PageDownloadCount{0, 0, loads, std::move(grew)},
                           [](gpointer count) { delete static_cast<PageDownloadCount*>(count); });
    g_signal_connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), nullptr);
}

void setPageUncountedLoads(_WebKitWebView* view, UncountedLoads loads) {
    if (PageDownloadCount* count = counter(view)) count->loads = loads;
}

void countPageDownload(_WebKitWebView* view, std::size_t bytes) { add(view, bytes); }

std::uint64_t pageDownloads(_WebKitWebView* view) {
    const PageDownloadCount* count = counter(view);
    return count ? count->bytes : 0;
}

std::uint64_t pageUncountedDownloads(_WebKitWebView* view) {
    const PageDownloadCount* count = counter(view);
    return count ? count->uncounted : 0;
}

const char* pageRefusesDocument(_WebKitWebView* view, _WebKitURIResponse* response) {
    const PageDownloadCount* count = counter(view);
    if (!count || count->loads != UncountedLoads::Refused || !isNetworkAddress(webkit_uri_response_get_uri(response)))
        return nullptr;
    const auto length = announcedLength(response);
    if (!length) return "the answer does not announce its length, and the view takes only what it can count";
    if (*length > WebEngine::shared().subresourceBodyLimit())
        return "the answer announces more than the view takes of one body";
    return nullptr;
}

} // namespace platform
