#pragma once
// What the pages of one engine web view download: the bytes of their
// documents and sub-resources, counted on the engine view, from its making
// on (a view that gives its engine view up for a new one starts again from
// nothing). What comes through the loading system (a UIKit-flavour page's
// sub-resources, a file the app downloads for the page) counts byte by byte as
// it is handed on (countPageDownload). What the engine's network process
// fetches itself (documents, the page's and its frames'; every resource of a
// WebKit-flavour page) counts the length its response announces: the engine
// tells nothing of a body's bytes as they come (its resources' "received-data"
// is never emitted), and a body cannot pass the length its response announces.
// A response of that kind that announces no length (a chunked body, or one
// that runs to the connection's end) cannot be counted: documents aside (see
// UncountedLoads), each such response is counted as one uncounted download
// for the view's owner to weigh. Main thread.
#include <cstddef>
#include <cstdint>
#include <functional>

struct _WebKitWebView;
struct _WebKitURIResponse;

namespace platform {

// What a view's pages may load that the view cannot count as it comes.
enum class UncountedLoads {
    Allowed,  // the engine's defaults
    // Refused wherever the engine lets them be: the pages open no WebSocket
    // (the engine's feature is off as their documents are made: a socket's
    // bytes pass no loader at all), and a document the engine loads itself
    // is refused at its response unless that announces its length within the
    // loading system's bound of one body (WebEngine::subresourceBodyLimit).
    // The engine gives no way to refuse one sub-resource at its response: such
    // a response without a length is an uncounted download.
    Refused,
};

// Starts counting for a new engine view. `grew`, when given, is called each
// time the count grows, from inside the engine's or the loading system's
// callback: it must not end the view there and then.
void watchPageDownloads(_WebKitWebView* view, UncountedLoads loads, std::function<void()> grew = nullptr);
void setPageUncountedLoads(_WebKitWebView* view, UncountedLoads loads);
// The loading system handed `bytes` more to `view`'s page.
void countPageDownload(_WebKitWebView* view, std::size_t bytes);
// What `view`'s pages downloaded so far (0 for a view not watched).
std::uint64_t pageDownloads(_WebKitWebView* view);
// The responses the engine loaded for `view`'s pages without announcing a length.
std::uint64_t pageUncountedDownloads(_WebKitWebView* view);
// The engine asks whether to take a document's response (of the page or of a
// frame): why `view` refuses it (see UncountedLoads), or nullptr.
const char* pageRefusesDocument(_WebKitWebView* view, _WebKitURIResponse* response);

} // namespace platform
