#pragma once
// Scenarios: JSON dictionaries that decide what the reference servers and the
// SDK core page answer. Layers merge key by key (nested dictionaries merge,
// anything else replaces): built-in defaults, the run's scenario, the test's
// scenario, then the entry for the request's ad unit under "ad_units".
//
// Keys read by the server: "ad" {"fill", "status", "delay_ms", "hold" (the
// answer waits until "release" lists this key), "redirects",
// "size", "refresh_rate", "type" ("banner", "html", "mraid": the rich-media test creative, or
// "interstitial": the full-screen creative, "mediation": a mediation response whose JSON is "mediation",
// "reward": the rewarded video creative, "video": a banner that plays "video" in the SDK's native player with
// "autoplay" (default true), "spherical" and "commands" (further "video" messages sent once the clip can play)),
// "body" (the page of an "html" creative; "{{CACHEBUSTER}}" in it becomes a random number of ten digits and
// "{{TIMESTAMP}}" the server's time in milliseconds, new at each serving), "headers", "mediation", "tap",
// "open_action", "text", "subline", "cta", "colors", "landing_url", "messages" ([{"name", "params"}]: the
// "zmsg" messages the banner and interstitial creatives send once loaded), "close_control" (false: the interstitial creative has no
// close control of its own), "reward" {"type" (default "coins"), "amount" (default "10"; either given as
// null is left out of the grant), "video" (the clip's URL, default the server's "reward.mp4"), "watch_ms"
// (how long the viewer watches once the clip is in, default 300), "video_timeout_ms" (a clip not in by then
// counts as stalled, default 10000)},
// "garbage" (a body of bytes that are no text), "reset" (the connection drops
// after the head), "hostile" (true, or a list of the kinds: each ad request gets
// the next kind of answer in turn: "garbage", "error" (500), "drop" (the
// connection drops after the head), "slow" (five seconds), "huge" (10 MB of
// HTML), "wrong_type" (the creative as "image/png"), "other_scheme" (a redirect
// to ftp, file, javascript, data or zmsg), "endless" (a chunked body that never
// ends), "healthy" (the usual answer), and creatives whose own resources or
// messages are hostile, each a one-line page (see kHostileFolder): "endless_image"
// (an image whose body never ends), "endless_fetch" (fetch() and XMLHttpRequest
// of such a body), "redirect_endless_image" (an image behind a 302 to such a
// body), "endless_redirect" (an image behind a 302 whose own body never ends),
// "large_image" (one 64 MiB image), "large_images" (five of them),
// "message_flood" ("zmsg" messages, one per task, as fast as the page can, until
// it goes), "large_messages" (messages of 1.9 MB, one per task, 300 of them),
// "endless_precache" ("precache" of a clip whose body never ends, again after
// each "precacheCanceled"), "message_stream" (4 kB "log" messages, 80 a
// second, until it goes), "print" (window.print() once),
// "loop" (a script that never ends, once the page has loaded; ["loop", "healthy",
// "healthy"] serves it in one page of three), "long_tasks" (100,000 elements every
// 100 ms), "long_tasks_1500ms" (tasks of 1.5 s, one after the other),
// "heap_balloon" (arrays kept at 50 MB/s), "first_task_balloon" (640 MiB of
// arrays kept in the page's first script) and "large_canvases" (a
// 16,384 × 16,384 canvas drawn every second, kept), "service_worker_loop" and "shared_worker_loop" (workers
// of those kinds whose script never ends), "cache_filler" and "indexeddb_filler" (answers of 1 MiB the page
// makes itself, stored one after the other in the script cache API or in IndexedDB), "blob_filler" (blobs of
// 1 MiB kept, 50 a second: the engine's network process holds their bytes), "html_accept_download"
// (fetch() of a body that never ends, with a navigation's Accept header, again
// and again), "websocket" (a WebSocket whose messages never end, opened again
// after each close), "precache_every_ad" ("precache" of a 30 MiB clip with
// its length, again after each end), "request_storm" (fetch() of 100 small
// distinct addresses every 10 ms) and "paced_requests" (20 small fetches
// every 200 ms);
// these pages fetch kHostileAlivePath once a second while they live)},
// "video" {"bytes" (the clip's length, default 262144),
// "chunked" (no Content-Length), "status", "content_type" (default
// "video/mp4"), "drop_after" (the connection drops after so many bytes of
// the body), "hold_after" (after so many bytes the answer waits while "hold"
// is true in the test's layer, at most a minute or until the server stops)},
// "debug" {"preview_creative"
// (the token a linked device may preview; none: "status" "2"),
// "signal_status" and "preview_status" ({"status", "body", "delay_ms"}: a
// body answers in place of the device's real status)}, "page" {"delay_ms" (the
// SDK core page is answered that late)}. Keys read by the page:
// "page" {"message_interval_ms"}, "get_ad" {"reply", "adapterless_reply" (the
// answer to an adapter-less mediation request, default "loadAd"), "errors", "options"},
// "constants", "app_settings", "app_settings_error", "commands", "zcache",
// "messages" [{"when", "name", "params"}], "misbehave" {function: "never" |
// "twice" | "unknown_id"}, "reply_delay_ms" {function: ms}, "reply_hold"
// {function: key} (the reply waits until the test calls the page's
// KestraneSDKCore.release(key)), "ad_url_base".
// Keys read by the search ad page: "search" {"outcome" ("fill", "no_fill",
// "script_failed"), "height" (reported instead of the measured one), "messages"
// (the "zmsg://" URLs to send instead, in order), "message_interval_ms", "ads"
// [{"title", "domain", "text", "href"}], "landing_url"}.
// Keys of native responses (a request that names "native_templates"):
// "native" {"template_id", "ad", "body"} and, for the support page,
// "native_page" {"preprocess", "js_loaded", "custom_click", "click_opens"} and
// "release" (the keys whose held answers may go: native images, see
// NativeAds.h, and the ad's "hold").
// Keys read by the sinks: "sinks" {path: {"status", "delay_ms", "hold" (as the ad's), "location",
// "headers", "body", "content_type", "close" (the connection drops after the
// head)}}.
// Strings may hold "${base}" and "${http_base}", replaced by the servers' base URLs.
// The server reads the scenario at each request; the page takes the one
// current when it is loaded, so set it before the SDK first loads the page.
#include "platform/foundation/Value.h"

#include <map>
#include <string>
#include <string_view>

namespace adserver {

// The built-in layer.
platform::Value defaultScenario();

// `over` merged onto `base`: dictionaries merge recursively, other values replace.
platform::Value mergeScenario(const platform::Value& base, const platform::Value& over);

// The scenario with the entry of `adUnit` under "ad_units" merged on top.
platform::Value scenarioForAdUnit(const platform::Value& scenario, std::string_view adUnit);

// Every "${name}" in every string of the value replaced by variables[name];
// unknown names stay as written.
platform::Value expandPlaceholders(const platform::Value& value, const std::map<std::string, std::string>& variables);

} // namespace adserver
