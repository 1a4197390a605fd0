#pragma once
// What the pages of one engine web view download: the bytes of their
// documents and sub-resources, counted on the engine view, from its making
// on (a view that gives its engine view up for a new one starts again from
// nothing). A UIKit-flavour view's sub-resources come through the loading
// system, which counts each byte as it hands it on (countPageDownload);
// elsewhere the engine's network process fetches them, and a resource counts
// the length its response announces, when it announces one. Main thread.
#include <cstddef>
#include <cstdint>
#include <functional>

struct _WebKitWebView;

namespace platform {

// Starts counting for a new engine view. `countsResponses`: the engine
// fetches its resources itself (not through the loading system). `grew`, when
// given, is called each time the count grows, from inside the engine's or the
// loading system's callback: it must not end the view there and then.
void watchPageDownloads(_WebKitWebView* view, bool countsResponses, std::function<void()> grew = nullptr);
// The loading system handed `bytes` more of a sub-resource to `view`'s page.
void countPageDownload(_WebKitWebView* view, std::size_t bytes);
// What `view`'s pages downloaded so far (0 for a view not watched).
std::uint64_t pageDownloads(_WebKitWebView* view);

} // namespace platform
