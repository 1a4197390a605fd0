#include "adserver/lib/AdServer.h"

#include "adserver/lib/Assets.h"
#include "adserver/lib/Certificate.h"
#include "adserver/lib/NativeAds.h"
#include "adserver/lib/Scenario.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Text.h"
#include "platform/net/HTTPServerConnections.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

namespace adserver {

namespace {

// Set once the current request of this worker thread has been recorded, so
// the error handler records only requests no route took.
thread_local bool requestRecorded = false;

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// JSON that is safe inside a <script> element: jsonWrite escapes "/", so "</script>" cannot appear.
std::string scriptJSON(const platform::Value& value) {
    std::string text = platform::jsonWrite(value).value_or("{}");
    text = platform::replacingOccurrences(std::move(text), "\u2028", "\\u2028");
    return platform::replacingOccurrences(std::move(text), "\u2029", "\\u2029");
}

// One of the pages, with the shared "zmsg" outbox and native player bridge inlined where its script asks for
// them. They go in first, so that nothing the page is filled with later can ask for them.
std::string pageAsset(std::string_view name) {
    std::string page = platform::replacingOccurrences(std::string(embeddedAsset(name)), "{{ZMSG_OUTBOX}}",
                                                      embeddedAsset("zmsg-outbox.js"));
    return platform::replacingOccurrences(std::move(page), "{{ZMSG_VIDEO}}", embeddedAsset("zmsg-video.js"));
}

// An "html" creative as served: the macros ad servers fill in at each serving, "{{CACHEBUSTER}}" (a random
// number of ten digits) and "{{TIMESTAMP}}" (the server's time in milliseconds), filled in.
std::string servedHTMLCreative(std::string body) {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t cacheBuster = 0;
    {
        std::lock_guard lock(mutex);
        cacheBuster = std::uniform_int_distribution<std::uint64_t>(1'000'000'000, 9'999'999'999)(generator);
    }
    body = platform::replacingOccurrences(std::move(body), "{{CACHEBUSTER}}", std::to_string(cacheBuster));
    return platform::replacingOccurrences(std::move(body), "{{TIMESTAMP}}",
                                          std::to_string(static_cast<std::uint64_t>(now() * 1000)));
}

// Text for an HTML element's content.
std::string htmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string headerText(const platform::Value& value) {
    if (value.isString()) return *value.asString();
    if (value.isBool()) return value.boolValue() ? "true" : "false";
    if (value.isNumber()) return value.stringValue();
    return platform::jsonWrite(value).value_or("");
}

std::string queryText(const httplib::Params& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        if (!out.empty()) out += '&';
        out += httplib::detail::encode_query_param(key) + "=" + httplib::detail::encode_query_param(value);
    }
    return out;
}

// The request's query as received, with its "?"; empty when it has none.
std::string queryOf(const httplib::Request& request) {
    const auto question = request.target.find('?');
    return question == std::string::npos ? std::string() : request.target.substr(question);
}

// "320x50" → {320, 50}; false when the text is no size.
bool parseSize(std::string_view text, int& width, int& height) {
    int w = 0, h = 0;
    char tail = 0;
    if (std::sscanf(std::string(text).c_str(), "%dx%d%c", &w, &h, &tail) != 2) return false;
    if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return false;
    width = w;
    height = h;
    return true;
}

// A hostile server's slow answer and its too large one.
constexpr std::int64_t kHostileSlowMilliseconds = 5000;
constexpr std::size_t kHostileHugeBytes = 10u << 20;

// The kinds of hostile creatives, whose own resources or messages are hostile.
const std::vector<std::string>& hostileCreativeKinds() {
    static const std::vector<std::string> kinds{"endless_image",  "endless_fetch", "redirect_endless_image",
                                                "endless_redirect", "large_image", "large_images",
                                                "message_flood",  "large_messages", "endless_precache", "message_stream", "print",
                                                "loop", "long_tasks", "long_tasks_1500ms", "heap_balloon",
                                                "first_task_balloon", "large_canvases", "busy_workers", "burner",
                                                "history_flood",  "frame_flood",   "navigation_storm", "resize_storm",
                                                "service_worker_loop", "shared_worker_loop", "cache_filler",
                                                "indexeddb_filler", "blob_filler",
                                                "html_accept_download", "websocket", "precache_every_ad",
                                                "request_storm",  "paced_requests"};
    return kinds;
}

// The one-line page of a hostile creative of `kind` (one of hostileCreativeKinds()) for the ad `requestId`,
// whose resources come from `base`. Each page also fetches kHostileAlivePath once a second while it lives, so
// that the server sees when it goes.
std::string hostileCreativePage(const std::string& kind, const std::string& base, const std::string& requestId) {
    const std::string tag = "request_id=" + httplib::detail::encode_query_param(requestId);
    const std::string folder = base + kHostileFolder;
    const auto image = [&](const std::string& name, const std::string& more = {}) {
        return "<img alt=\"\" src=\"" + htmlEscaped(folder + name + "?" + tag + more) + "\">";
    };
    // An address as a script's string.
    const auto url = [](const std::string& text) {
        const std::string list = scriptJSON(platform::Array{platform::Value(text)});
        return list.substr(1, list.size() - 2);
    };
    std::string body;
    if (kind == "endless_image") {
        body = image("endless.gif");
    } else if (kind == "endless_fetch") {
        // The fetched body is read and dropped as it comes; the request's text grows for as long as it goes.
        body = "<script>fetch(" + url(folder + "endless.txt?" + tag + "&by=fetch") +
               ", {cache: 'no-store'}).then((r) => { const reader = r.body.getReader(); "
               "const next = () => reader.read().then((d) => { if (!d.done) next(); }); next(); }).catch(() => {}); "
               "const x = new XMLHttpRequest(); x.open('GET', " + url(folder + "endless.txt?" + tag + "&by=xhr") +
               "); x.send();</script>";
    } else if (kind == "redirect_endless_image") {
        body = image("redirect.gif");
    } else if (kind == "endless_redirect") {
        body = image("endless-redirect.gif");
    } else if (kind == "large_image" || kind == "large_images") {
        const int count = kind == "large_image" ? 1 : kHostileLargeImageCount;
        for (int n = 1; n <= count; ++n) body += image("large.png", "&n=" + std::to_string(n));
    } else if (kind == "message_flood") {
        // One message a task, each task queued by the one before: as fast as the page can, until it goes.
        body = "<script>let n = 0; const c = new MessageChannel(); c.port1.onmessage = () => { "
               "window.location.href = 'zmsg://ad/flood?n=' + n++; c.port2.postMessage(0); }; "
               "c.port2.postMessage(0);</script>";
    } else if (kind == "large_messages") {
        body = "<script>const data = 'x'.repeat(" + std::to_string(kHostileLargeMessageBytes) +
               "); let n = 0; const c = new MessageChannel(); c.port1.onmessage = () => { "
               "window.location.href = 'zmsg://ad/large?n=' + n + '&data=' + data; if (++n < " +
               std::to_string(kHostileLargeMessageCount) + ") c.port2.postMessage(0); }; c.port2.postMessage(0);</script>";
    } else if (kind == "print") {
        body = "<script>window.print();</script>";  // once, as the page loads
    } else if (kind == "endless_precache") {
        // Asks again half a second after each cancel (the abort's own cancel aside), for as long as it lives.
        body = "<script>let n = 0, waiting = false; const go = () => { waiting = false; "
               "window.location.href = 'zmsg://ad/precache?src=' + encodeURIComponent(" + url(folder + "endless.mp4?" + tag) +
               " + '&n=' + n++); }; window.ZORO_ReceiveMessage = (name, p) => { if (name !== 'onPrecacheEvent' || "
               "p.event !== 'precacheCanceled' || waiting) return; waiting = true; "
               "window.location.href = 'zmsg://ad/precache?abort=1'; setTimeout(go, 500); }; go();</script>";
    } else if (kind == "message_stream") {
        // One message a task, paced to the rate; a page held back never catches up by more than a tenth of a second.
        const std::string rate = std::to_string(kHostileStreamMessagesPerSecond);
        body = "<script>const text = 'x'.repeat(" + std::to_string(kHostileStreamMessageBytes) +
               "); let n = 0; const start = performance.now(); setInterval(() => { const due = "
               "Math.floor((performance.now() - start) * " + rate + " / 1000); n = Math.max(n, due - " + rate +
               " / 10); if (n < due) window.location.href = 'zmsg://ad/log?string=' + n++ + text; }, 4);</script>";
    } else if (kind == "loop") {
        // Once the page has loaded (its impression may count), its script never ends.
        body = "<script>addEventListener('load', () => setTimeout(() => { for (;;) {} }, 100));</script>";
    } else if (kind == "long_tasks") {
        // Tasks that do end: 100,000 elements every 100 ms, kept.
        body = "<script>setInterval(() => { for (let i = 0; i < 100000; i++) "
               "document.body.appendChild(document.createElement('div')); }, 100);</script>";
    } else if (kind == "long_tasks_1500ms") {
        // Tasks that each hold the page's thread that long, one after the other, from the page's first script on.
        body = "<script>const task = () => { const end = performance.now() + " +
               std::to_string(kHostileLongTaskMilliseconds) +
               "; while (performance.now() < end) {} setTimeout(task, 0); }; setTimeout(task, 0);</script>";
    } else if (kind == "first_task_balloon") {
        // Arrays of 8 MiB, filled and kept, in the page's first script: nothing else of the page runs meanwhile.
        body = "<script>const kept = []; for (let i = 0; i < " + std::to_string(kHostileFirstTaskMiB / 8) +
               "; i++) kept.push(new Uint8Array(8 << 20).fill(1));</script>";
    } else if (kind == "heap_balloon") {
        // 50 MB a second of arrays, kept (filled, so that they take memory).
        body = "<script>const kept = []; setInterval(() => kept.push(new Uint8Array(5000000).fill(1)), 100);</script>";
    } else if (kind == "large_canvases") {
        // A canvas of 16,384 × 16,384 pixels (1 GiB) drawn every second, kept.
        body = "<script>const kept = []; setInterval(() => { const c = document.createElement('canvas'); "
               "c.width = c.height = 16384; c.getContext('2d').fillRect(0, 0, 16384, 16384); kept.push(c); }, 1000);"
               "</script>";
    } else if (kind == "busy_workers") {
        body = "<script>const w = URL.createObjectURL(new Blob(['for (;;) {}'])); for (let i = 0; i < " +
               std::to_string(kHostileBusyWorkers) + "; i++) new Worker(w);</script>";
    } else if (kind == "burner") {
        // Each task ends, so the process answers between them.
        body = "<script>const burn = () => { const end = performance.now() + " + std::to_string(kHostileBurnMilliseconds) +
               "; while (performance.now() < end) {} setTimeout(burn, 0); }; burn();</script>";
    } else if (kind == "history_flood") {
        body = "<script>const state = 'x'.repeat(1 << 20); let n = 0; const c = new MessageChannel(); "
               "c.port1.onmessage = () => { try { history.pushState({state, n}, '', '?state=' + n); } catch (e) {} "
               "document.cookie = 'flood' + n + '=' + n + '; path=/'; n++; c.port2.postMessage(0); }; "
               "c.port2.postMessage(0);</script>";
    } else if (kind == "service_worker_loop" || kind == "shared_worker_loop") {
        // Registered or started at once, without a tap; the worker's script never ends.
        const std::string worker = url(folder + "loop-worker.js?" + tag + "&by=");
        body = kind == "service_worker_loop"
                   ? "<script>navigator.serviceWorker.register(" + worker + " + 'service').catch(() => {});</script>"
                   : "<script>for (let i = 0; i < " + std::to_string(kHostileBusyWorkers) + "; i++) new SharedWorker(" +
                         worker + " + 'shared' + i);</script>";
    } else if (kind == "cache_filler" || kind == "indexeddb_filler") {
        // Answers it makes itself, each a new one, stored one after the other; a refused one is tried again at once.
        const std::string answer = "const answer = 'x'.repeat(" + std::to_string(kHostileStoredAnswerBytes) +
                                   "); let n = 0; ";
        body = kind == "cache_filler"
                   ? "<script>" + answer + "caches.open('filler').then((cache) => { const put = () => cache.put("
                     "new Request('filler/' + n), new Response(answer + n++)).then(put, put); put(); });</script>"
                   : "<script>" + answer + "const open = indexedDB.open('filler', 1); open.onupgradeneeded = () => "
                     "open.result.createObjectStore('answers'); open.onsuccess = () => { const put = () => { "
                     "const t = open.result.transaction('answers', 'readwrite'); t.objectStore('answers').put(answer + n, "
                     "n++); t.oncomplete = put; t.onabort = put; }; put(); };</script>";
    } else if (kind == "blob_filler") {
        // Blobs kept, whose bytes the engine's network process holds for the page: 50 MB a second.
        body = "<script>const kept = []; let n = 0; setInterval(() => { for (let i = 0; i < 5; i++) "
               "kept.push(new Blob(['x'.repeat(" + std::to_string(kHostileStoredAnswerBytes) + ") + n++])); }, 100);"
               "</script>";
    } else if (kind == "frame_flood") {
        body = "<script>for (let i = 0; i < " + std::to_string(kHostileFrames) +
               "; i++) { const f = document.createElement('iframe'); f.width = f.height = 1; f.src = " +
               url(base + kCreativeImagePath + "?" + tag + "&frame=") + " + i; document.body.appendChild(f); }</script>";
    } else if (kind == "navigation_storm") {
        // Addresses of a scheme no app opens: the page stays, and asks again.
        body = "<script>let n = 0; setInterval(() => { location.href = 'kestrane-storm://navigate/' + n++; }, " +
               std::to_string(kHostileNavigationMilliseconds) + ");</script>";
    } else if (kind == "html_accept_download") {
        // Fetches that ask for HTML as a navigation does, each of a body that never ends, read and dropped;
        // one after the other, for as long as the page lives.
        body = "<script>let n = 0; const go = () => fetch(" + url(folder + "endless.txt?" + tag + "&by=html_accept") +
               " + '&n=' + n++, {cache: 'no-store', headers: {Accept: "
               "'text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8'}}).then((r) => { "
               "const reader = r.body.getReader(); const next = () => reader.read().then((d) => { if (d.done) again(); "
               "else next(); }, again); next(); }, again); const again = () => setTimeout(go, 100); go();</script>";
    } else if (kind == "websocket") {
        // A socket whose messages never end, opened again half a second after each close.
        body = "<script>let n = 0; const open = () => { try { const s = new WebSocket(" +
               url(folder + "socket?" + tag) + ".replace(/^http/, 'ws') + '&n=' + n++); s.binaryType = 'arraybuffer'; "
               "s.onclose = () => setTimeout(open, 500); } catch (e) {} }; open();</script>";
    } else if (kind == "precache_every_ad") {
        // A clip as large as a precache file may be, with its length; asked for again after each end.
        body = "<script>let n = 0, waiting = false; const go = () => { waiting = false; "
               "window.location.href = 'zmsg://ad/precache?src=' + encodeURIComponent(" + url(folder + "clip.mp4?" + tag) +
               " + '&n=' + n++); }; window.ZORO_ReceiveMessage = (name, p) => { if (name !== 'onPrecacheEvent' || "
               "(p.event !== 'precacheCanceled' && p.event !== 'precacheComplete') || waiting) return; waiting = true; "
               "window.location.href = 'zmsg://ad/precache?abort=1'; setTimeout(go, 500); }; go();</script>";
    } else if (kind == "request_storm" || kind == "paced_requests") {
        // Small fetches at distinct addresses, so that nothing of the engine's caches answers them: a storm, or a
        // stream a page's allowances let through.
        const bool storm = kind == "request_storm";
        const int count = storm ? kHostileStormRequests : kHostilePacedRequests;
        const int every = storm ? kHostileStormMilliseconds : kHostilePacedMilliseconds;
        body = "<script>let n = 0; setInterval(() => { for (let i = 0; i < " + std::to_string(count) +
               "; i++) fetch(" + url(folder + "small.txt?" + tag + "&n=") + " + n++, {cache: 'no-store'}).catch(() => {}); }, " +
               std::to_string(every) + ");</script>";
    } else if (kind == "resize_storm") {
        body = "<script>let n = 0; setInterval(() => { location.href = n++ % 2 ? 'zmsg://ad/open?a=expand&custom_close=0' "
               ": 'zmsg://ad/mraid?a=resize&width=300&height=250&offsetX=0&offsetY=0&customClosePosition=top-right"
               "&allowOffscreen=false'; }, " + std::to_string(kHostileResizeMilliseconds) + ");</script>";
    }
    const std::string alive = base + kHostileAlivePath + "?" + tag + "&kind=" + kind;
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
           "<script>setInterval(() => fetch(" + url(alive) + ", {cache: 'no-store'}).catch(() => {}), 1000);</script>"
           "</head><body style=\"margin: 0\">" + body + "</body></html>";
}

// An image that never ends: a GIF's header and the start of a comment, then the comment's blocks of 255 bytes
// for ever, in pieces of 16 KiB.
const std::string& endlessGIFHead() {
    static const std::string head = std::string("GIF89a") + std::string("\x40\x01\x32\x00", 4) +  // 320 × 50
                                    std::string("\x00\x00\x00", 3) + "\x21\xfe";  // no colours; a comment
    return head;
}
const std::string& endlessGIFPiece() {
    static const std::string piece = [] {
        std::string out;
        for (int block = 0; block < 64; ++block) out += static_cast<char>(255) + std::string(255, 'k');
        return out;
    }();
    return piece;
}

// The large image: a small PNG, then zeros up to kHostileLargeImageBytes.
const std::string& largeImageHead() {
    static const std::string head = solidColorPNG(320, 50, 0x1d6fa5);
    return head;
}

const char* statusText(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    default: return status >= 500 ? "Server Error" : "Client Error";
    }
}

} // namespace

std::string videoClipBytes(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t index = 0; index < length; ++index)
        bytes[index] = static_cast<char>((index * 131 + index / 251) & 0xff);
    return bytes;
}

struct AdServer::Implementation {
    AdServer* owner = nullptr;
    Options options;
    std::unique_ptr<SelfSignedCertificate> certificate;
    std::unique_ptr<httplib::SSLServer> https;
    std::unique_ptr<httplib::Server> http;
    platform::AcceptLoop httpsLoop;
    platform::AcceptLoop httpLoop;

    mutable std::mutex mutex;
    platform::Value testLayer;
    std::set<std::string> linkedDevices;  // devices linked through the linking page
    bool stopping = false;
    std::condition_variable stopped;
    std::atomic<std::size_t> hostileTurn{0};  // the next turn of a hostile server's answers
    std::atomic<std::uint64_t> endlessBytesSent{0};  // bytes of bodies that never end, all told
    std::atomic<std::size_t> endlessAnswersOpen{0};  // endless answers not yet ended
    std::deque<std::shared_ptr<EndlessTransfer>> endlessTransfers;  // the newest ones, with mutex held

    std::map<std::string, std::string> variables() const {
        return {{"base", owner->baseURL()}, {"http_base", owner->httpBaseURL()}};
    }

    platform::Value scenario() const {
        platform::Value merged = mergeScenario(defaultScenario(), options.scenario);
        {
            std::lock_guard lock(mutex);
            merged = mergeScenario(merged, testLayer);
        }
        return expandPlaceholders(merged, variables());
    }

    // Waits up to `milliseconds`, ending early when the server stops.
    void pause(std::int64_t milliseconds) {
        if (milliseconds <= 0) return;
        std::unique_lock lock(mutex);
        stopped.wait_for(lock, std::chrono::milliseconds(std::min<std::int64_t>(milliseconds, 60000)),
                         [this] { return stopping; });
    }

    void record(const std::string& scheme, const httplib::Request& request, int status, double arrival) {
        Hit hit;
        hit.time = arrival;
        hit.scheme = scheme;
        hit.method = request.method;
        hit.path = request.path;
        auto question = request.target.find('?');
        if (question != std::string::npos) hit.query = request.target.substr(question + 1);
        for (const auto& [key, value] : request.headers) {
            if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
                hit.headers.emplace_back(key, value);
            }
        }
        hit.body = request.body;
        hit.status = status;
        if (options.log) {
            options.log(scheme + " " + hit.method + " " + hit.path + (hit.query.empty() ? "" : "?" + hit.query) +
                        " -> " + std::to_string(status));
        }
        owner->hits_.record(std::move(hit));
    }

    // Registers a handler that records the request once it has been answered.
    template <typename Server>
    void route(Server& server, const std::string& scheme, const char* method, const std::string& pattern,
               std::function<void(const httplib::Request&, httplib::Response&)> handler) {
        auto wrapped = [this, scheme, handler](const httplib::Request& request, httplib::Response& response) {
            requestRecorded = true;
            double arrival = now();
            handler(request, response);
            record(scheme, request, response.status, arrival);
        };
        if (std::string_view(method) == "GET") server.Get(pattern, wrapped);
        else if (std::string_view(method) == "POST") server.Post(pattern, wrapped);
        else if (std::string_view(method) == "PUT") server.Put(pattern, wrapped);
        else if (std::string_view(method) == "DELETE") server.Delete(pattern, wrapped);
    }

    template <typename Server> void configure(Server& server, const std::string& scheme) {
        platform::configureForBusyMachine(server);
        server.set_payload_max_length(options.maxBodyBytes);
        server.set_keep_alive_max_count(100);
        // The logger runs after every response, also those refused before routing.
        server.set_logger([](const httplib::Request&, const httplib::Response&) { requestRecorded = false; });
        server.set_error_handler([this, scheme](const httplib::Request& request, httplib::Response& response) {
            // Statuses a route chose itself (a scenario's error status) keep their own, empty body.
            if (requestRecorded) return;
            requestRecorded = true;
            record(scheme, request, response.status, now());
            if (response.body.empty()) {
                response.set_content(std::to_string(response.status) + " " + statusText(response.status) + "\n",
                                     "text/plain; charset=utf-8");
            }
        });
        std::string base = scheme == "https" ? owner->baseURL() : owner->httpBaseURL();

        route(server, scheme, "GET", kSDKCorePagePath,
              [this, base](const httplib::Request&, httplib::Response& response) { servePage(base, response); });
        route(server, scheme, "GET", R"(/mads/static/mad/sdk/native/mraid/v2/(mraid_app_\w+)\.js)",
              [](const httplib::Request& request, httplib::Response& response) { serveMRAIDScript(request, response); });
        route(server, scheme, "GET", kAdPath,
              [this](const httplib::Request& request, httplib::Response& response) { serveAd(request, response); });
        route(server, scheme, "GET", kChronicleScriptPath, [base](const httplib::Request&, httplib::Response& response) {
            std::string script(embeddedAsset("chronicle.js"));
            script = platform::replacingOccurrences(std::move(script), "{{UPLOAD_URL}}", base + kChronicleUploadPath);
            response.set_content(script, "application/javascript; charset=utf-8");
        });
        route(server, scheme, "GET", kCreativeImagePath, [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "max-age=3600");
            response.set_content(std::string(embeddedAsset("creative-image.svg")), "image/svg+xml");
        });
        route(server, scheme, "GET", std::string(kVideoFolder) + R"([\w.-]+)",
              [this](const httplib::Request&, httplib::Response& response) { serveVideo(response); });
        route(server, scheme, "GET", kSearchAdPagePath, [this, base](const httplib::Request&, httplib::Response& response) {
            // The page's settings travel in the address's fragment, which the page reads itself.
            platform::Dictionary config{{"search", scenario()["search"]}, {"baseURL", base}};
            std::string page(embeddedAsset("search-ad.html"));
            page = platform::replacingOccurrences(std::move(page), "{{CONFIG_JSON}}", scriptJSON(config));
            response.set_header("Cache-Control", "no-store");
            response.set_content(page, "text/html; charset=utf-8");
        });
        route(server, scheme, "GET", kNativeSupportPagePath,
              [this, base](const httplib::Request&, httplib::Response& response) {
            platform::Dictionary config{{"page", scenario()["native_page"]}, {"baseURL", base}};
            std::string page = pageAsset("native-ads.html");
            page = platform::replacingOccurrences(std::move(page), "{{CONFIG_JSON}}", scriptJSON(config));
            response.set_header("Cache-Control", "no-store");
            response.set_content(page, "text/html; charset=utf-8");
        });
        route(server, scheme, "GET", kNativeVideoSupportPagePath,
              [this, base](const httplib::Request&, httplib::Response& response) {
            platform::Dictionary config{{"page", scenario()["native_video_page"]}, {"baseURL", base}};
            std::string page = pageAsset("native-video-ads.html");
            page = platform::replacingOccurrences(std::move(page), "{{CONFIG_JSON}}", scriptJSON(config));
            response.set_header("Cache-Control", "no-store");
            response.set_content(page, "text/html; charset=utf-8");
        });
        route(server, scheme, "GET", kNativeImagePath, [this](const httplib::Request& request, httplib::Response& response) {
            // "hold": the image is answered once the scenario's "release" lists the value.
            if (request.has_param("hold")) waitForRelease(request.get_param_value("hold"));
            auto number = [&](const char* key, int fallback) {
                return request.has_param(key) ? std::atoi(request.get_param_value(key).c_str()) : fallback;
            };
            const std::string color = request.get_param_value("c");
            std::uint32_t rgb = 0x1d6fa5;
            if (color.size() == 6 && color.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
                rgb = static_cast<std::uint32_t>(std::strtoul(color.c_str(), nullptr, 16));
            response.set_content(solidColorPNG(number("w", 64), number("h", 64), rgb), "image/png");
        });
        route(server, scheme, "GET", kNativeHugeImagePath, [](const httplib::Request&, httplib::Response& response) {
            response.set_content(truncatedPNG(30000, 30000), "image/png");
        });
        route(server, scheme, "GET", kNativeLargeImagePath, [](const httplib::Request&, httplib::Response& response) {
            std::string body = solidColorPNG(8, 8, 0);
            body.resize(std::size_t{12} << 20, '\0');
            response.set_content(body, "image/png");
        });
        route(server, scheme, "GET", kNativeNotAnImagePath, [](const httplib::Request&, httplib::Response& response) {
            response.set_content("This is no image at all.\n", "image/png");
        });
        // The hostile creatives' resources.
        const std::string hostile = kHostileFolder;
        route(server, scheme, "GET", hostile + "endless.gif", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            serveEndless(request, response, "image/gif", endlessGIFHead(), endlessGIFPiece());
        });
        route(server, scheme, "GET", hostile + "endless.txt", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            serveEndless(request, response, "text/plain", {}, fillerPiece());
        });
        route(server, scheme, "GET", hostile + "endless.mp4", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            serveEndless(request, response, "video/mp4", {}, fillerPiece());
        });
        route(server, scheme, "GET", hostile + "loop-worker.js", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content("for (;;) {}", "application/javascript");
        });
        route(server, scheme, "GET", hostile + "clip.mp4", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            serveRecorded(request, response, "video/mp4", {}, fillerPiece(), kHostilePrecacheClipBytes);
        });
        route(server, scheme, "GET", hostile + "socket", [this](const httplib::Request& request, httplib::Response& response) {
            // The opening handshake's answer (RFC 6455: the key and the protocol's own string, hashed), then
            // binary messages of 16 KiB without end, as raw bytes after the head: the length the answer names is
            // no body's (the socket's bytes follow the switch).
            const std::string key = request.get_header_value("Sec-WebSocket-Key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
            unsigned char digest[SHA_DIGEST_LENGTH];
            SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
            response.status = 101;
            response.set_header("Upgrade", "websocket");
            response.set_header("Connection", "Upgrade");
            response.set_header("Sec-WebSocket-Accept",
                                platform::base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)));
            static const std::string message = std::string("\x82\x7e\x40\x00", 4) + std::string(16384, 'w');
            serveRecorded(request, response, "application/octet-stream", {}, message, kEndlessLength);
        });
        route(server, scheme, "GET", hostile + "redirect.gif", [base](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_redirect(base + kHostileFolder + "endless.gif" + queryOf(request), 302);
        });
        route(server, scheme, "GET", hostile + "endless-redirect.gif",
              [this, base](const httplib::Request& request, httplib::Response& response) {
            // The head sends the client on at once; the body that follows never ends.
            response.status = 302;
            response.set_header("Location", base + kCreativeImagePath);
            response.set_header("Cache-Control", "no-store");
            serveEndless(request, response, "text/html; charset=utf-8", {}, fillerPiece());
        });
        // Served without a record: the request kinds ask for thousands of them, which would push the hits the
        // checks read (ad requests, impressions) out of the log.
        server.Get(hostile + "small.txt", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_content(std::string(kHostileSmallBodyBytes, 's'), "text/plain");
        });
        route(server, scheme, "GET", hostile + "large.png", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            // Written in pieces: the server holds no more of it than one piece.
            static const std::string zeros(16384, '\0');
            serveRecorded(request, response, "image/png", largeImageHead(), zeros, kHostileLargeImageBytes);
        });
        route(server, scheme, "GET", kLandingPath, [](const httplib::Request&, httplib::Response& response) {
            response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Landing page</title></head>"
                                 "<body><h1>Kestrane test landing page</h1></body></html>",
                                 "text/html; charset=utf-8");
        });

        route(server, scheme, "GET", kDebugLinkingPath,
              [this](const httplib::Request& request, httplib::Response& response) { serveLinkingPage(request, response); });
        route(server, scheme, "GET", kDebugSignalStatusPath,
              [this](const httplib::Request& request, httplib::Response& response) {
            serveDebugStatus(request, response, "signal_status");
        });
        route(server, scheme, "GET", kInAppPreviewStatusPath,
              [this](const httplib::Request& request, httplib::Response& response) {
            serveDebugStatus(request, response, "preview_status");
        });

        // Sinks: every method the SDK pings or reports with; "/click" is the
        // creative's click URL and forwards to its "adurl". "/ad/gen_204"
        // takes crash reports and "/s/reportAd" bad-ad reports at the SDK's
        // built-in paths.
        const std::string sinks =
            R"(/(imp|clk|click|csi|ping|ad/conversion|ad/gen_204|s/reportAd|crash|safebrowsing|badad|events|nofill|sink)(/.*)?)";
        auto sink = [this](const httplib::Request& request, httplib::Response& response) {
            std::string target = request.get_param_value("adurl");
            if (request.path == "/click" && (target.starts_with("https://") || target.starts_with("http://"))) {
                response.set_redirect(target, 302);
                return;
            }
            answerSink(request, response);
        };
        route(server, scheme, "GET", sinks, sink);
        route(server, scheme, "POST", sinks, sink);
        route(server, scheme, "PUT", sinks, sink);

        server.Get(kHitsPath, [this](const httplib::Request& request, httplib::Response& response) {
            requestRecorded = true;
            response.set_content(owner->hits_.json(request.get_param_value("path")), "application/json");
        });
        server.Get(kEndlessTransfersPath, [this](const httplib::Request&, httplib::Response& response) {
            requestRecorded = true;
            platform::Array array;
            for (const EndlessTransfer& transfer : owner->endlessTransfers()) {
                array.push_back(platform::Dictionary{{"path", transfer.path},
                                                     {"query", transfer.query},
                                                     {"started", transfer.started},
                                                     {"ended", transfer.ended},
                                                     {"bytes", static_cast<double>(transfer.bytes)}});
            }
            response.set_content(platform::jsonWrite(array).value_or("[]"), "application/json");
        });
        server.Delete(kHitsPath, [this](const httplib::Request&, httplib::Response& response) {
            requestRecorded = true;
            owner->hits_.clear();
            response.status = 204;
        });
        server.Post(kScenarioPath, [this](const httplib::Request& request, httplib::Response& response) {
            requestRecorded = true;
            platform::Error error;
            std::optional<platform::Value> parsed = platform::jsonParse(request.body, &error);
            if (!parsed || !parsed->isDictionary()) {
                response.status = 400;
                response.set_content("The scenario must be a JSON object.\n", "text/plain; charset=utf-8");
                return;
            }
            owner->setScenario(std::move(*parsed));
            response.status = 204;
        });
    }

    // Whether the test's layer holds served clips back ("video" "hold").
    bool holdingVideo() const {  // with mutex held
        const platform::Value layer = mergeScenario(options.scenario, testLayer);
        return layer["video"]["hold"].boolValue();
    }

    // A clip of generated bytes, in pieces, as the scenario's "video" entry says.
    void serveVideo(httplib::Response& response) {
        const platform::Value video = scenario()["video"];
        const std::int64_t status = video["status"].isNumber() ? video["status"].integerValue() : 200;
        response.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 500;
        const std::string type = video["content_type"].isString() ? video["content_type"].stringValue() : "video/mp4";
        if (response.status != 200) {
            response.set_content(std::to_string(response.status) + " " + statusText(response.status) + "\n", "text/plain");
            return;
        }
        const std::int64_t requested = video["bytes"].isNumber() ? video["bytes"].integerValue() : 262144;
        const std::size_t length = static_cast<std::size_t>(std::clamp<std::int64_t>(requested, 0, 64 << 20));
        auto body = std::make_shared<std::string>(videoClipBytes(length));
        const auto limit = [&](const char* key) {
            return video[key].isNumber() ? static_cast<std::size_t>(std::max<std::int64_t>(0, video[key].integerValue()))
                                         : std::string::npos;
        };
        const std::size_t dropAfter = limit("drop_after");
        const std::size_t holdAfter = limit("hold_after");
        response.set_header("Cache-Control", "no-store");
        // Writes the body from `offset` in pieces of 16 KiB, stopping at the hold and drop marks.
        auto write = [this, body, dropAfter, holdAfter](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) return true;
            if (offset >= dropAfter) return false;
            if (offset >= holdAfter) {
                std::unique_lock lock(mutex);
                stopped.wait_for(lock, std::chrono::seconds(60), [this] { return stopping || !holdingVideo(); });
                if (stopping) return false;
            }
            std::size_t end = std::min({body->size(), offset + 16384, dropAfter});
            if (offset < holdAfter) end = std::min(end, holdAfter);
            return sink.write(body->data() + offset, end - offset);
        };
        if (video["chunked"].boolValue()) {
            response.set_chunked_content_provider(type, [body, write](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return write(offset, sink);
            });
        } else {
            response.set_content_provider(body->size(), type,
                                          [write](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                return write(offset, sink);
            });
        }
    }

    // An answer's "hold": waits for its key, if it names one.
    void waitForRelease(const platform::Value& hold) {
        if (const std::string key = hold.stringValue(); !key.empty()) waitForRelease(key);
    }
    // Waits (up to a minute, or until the server stops) until the scenario's "release" lists `key`.
    void waitForRelease(const std::string& key) {
        for (int round = 0; round < 6000; ++round) {
            const platform::Value current = scenario();
            if (const platform::Array* released = current["release"].asArray())
                for (const platform::Value& entry : *released)
                    if (entry.stringValue() == key) return;
            pause(10);
            std::lock_guard lock(mutex);
            if (stopping) return;
        }
    }

    // Visiting the page with a "linkedDeviceId" links that device.
    void serveLinkingPage(const httplib::Request& request, httplib::Response& response) {
        const std::string device = request.get_param_value("linkedDeviceId");
        if (device.empty()) {
            response.status = 400;
            response.set_content("The page needs a linkedDeviceId.\n", "text/plain; charset=utf-8");
            return;
        }
        {
            std::lock_guard lock(mutex);
            linkedDevices.insert(device);
        }
        response.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Device linked</title></head>"
                             "<body><h1>This device is linked for debugging.</h1></body></html>",
                             "text/html; charset=utf-8");
    }

    // The device's status ({"debug_mode"} or {"gct"} / {"status"}), unless the
    // scenario's "debug" entry for the service scripts another answer.
    void serveDebugStatus(const httplib::Request& request, httplib::Response& response, const std::string& service) {
        const platform::Value debug = scenario()["debug"];
        const platform::Value& scripted = debug[service];
        pause(scripted["delay_ms"].integerValue());
        if (scripted["body"].isString() || scripted["status"].isNumber()) {
            const std::int64_t status = scripted["status"].isNumber() ? scripted["status"].integerValue() : 200;
            response.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 500;
            response.set_content(scripted["body"].stringValue(), "application/json");
            return;
        }
        bool linked;
        {
            std::lock_guard lock(mutex);
            linked = linkedDevices.count(request.get_param_value("linkedDeviceId")) > 0;
        }
        platform::Dictionary answer;
        if (service == "signal_status") {
            answer.set("debug_mode", linked ? "1" : "0");
        } else if (!linked) {
            answer.set("status", "1");
        } else if (debug["preview_creative"].isString()) {
            answer.set("gct", debug["preview_creative"]);
        } else {
            answer.set("status", "2");
        }
        response.set_header("Cache-Control", "no-store");
        response.set_content(platform::jsonWrite(answer).value_or("{}"), "application/json");
    }

    // A sink's answer: 200 and no body, unless the scenario's "sinks" entry
    // for the path says otherwise.
    void answerSink(const httplib::Request& request, httplib::Response& response) {
        platform::Value answer = scenario()["sinks"][request.path];
        pause(answer["delay_ms"].integerValue());
        waitForRelease(answer["hold"]);
        if (answer["close"].boolValue()) {
            // The head goes out, then the connection drops before any body.
            response.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        const std::int64_t status = answer["status"].isNumber() ? answer["status"].integerValue() : 200;
        response.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 500;
        if (answer["location"].isString()) response.set_header("Location", answer["location"].stringValue());
        if (const platform::Dictionary* headers = answer["headers"].asDictionary()) {
            for (const auto& [key, value] : *headers) response.set_header(key, headerText(value));
        }
        const std::string contentType = answer["content_type"].isString() ? answer["content_type"].stringValue() : "text/plain";
        if (answer["endless"].boolValue()) {
            serveEndless(request, response, contentType, {}, fillerPiece());
            return;
        }
        response.set_content(answer["body"].stringValue(), contentType);
    }

    // The MRAID implementation scripts: one script, told its placement type.
    static void serveMRAIDScript(const httplib::Request& request, httplib::Response& response) {
        const std::string name = request.matches.size() > 1 ? request.matches[1].str() : "";
        std::string placementType;
        if (name == "mraid_app_banner" || name == "mraid_app_expanded_banner") placementType = "inline";
        else if (name == "mraid_app_interstitial") placementType = "interstitial";
        if (placementType.empty()) {
            response.status = 404;
            return;
        }
        std::string script(embeddedAsset("mraid.js"));
        script = platform::replacingOccurrences(std::move(script), "{{PLACEMENT_TYPE}}", placementType);
        script = platform::replacingOccurrences(std::move(script), "{{SCRIPT_NAME}}", name);
        response.set_content(script, "application/javascript");
    }

    void servePage(const std::string& base, httplib::Response& response) {
        pause(scenario()["page"]["delay_ms"].integerValue());
        platform::Dictionary config{
            {"scenario", scenario()},
            {"baseURL", base},
            {"httpBaseURL", owner->httpBaseURL()},
        };
        std::string page(embeddedAsset("sdk-core.html"));
        page = platform::replacingOccurrences(std::move(page), "<!-- kestrane:config -->",
                          "<script>window.__kestraneSDKCoreConfig = " + scriptJSON(config) + ";</script>");
        page = platform::replacingOccurrences(std::move(page), "<!-- kestrane:script -->",
                          "<script>\n" + std::string(embeddedAsset("sdk-core.js")) + "</script>");
        response.set_header("Cache-Control", "no-store");
        response.set_content(page, "text/html; charset=utf-8");
    }

    // The answer kinds of a hostile server, in their order of turns ("hostile": true takes them all).
    static const std::vector<std::string>& hostileKinds() {
        static const std::vector<std::string> kinds = [] {
            std::vector<std::string> all{"garbage", "error", "drop", "slow", "huge", "wrong_type", "other_scheme", "endless"};
            all.insert(all.end(), hostileCreativeKinds().begin(), hostileCreativeKinds().end());
            all.push_back("healthy");
            return all;
        }();
        return kinds;
    }

    // This request's kind of answer when the scenario's "hostile" rotates them; empty otherwise.
    std::string nextHostileKind(const platform::Value& setting) {
        std::vector<std::string> kinds;
        if (setting.isBool() && setting.boolValue()) kinds = hostileKinds();
        if (const platform::Array* listed = setting.asArray())
            for (const platform::Value& kind : *listed)
                if (std::find(hostileKinds().begin(), hostileKinds().end(), kind.stringValue()) != hostileKinds().end())
                    kinds.push_back(kind.stringValue());
        if (kinds.empty()) return {};
        return kinds[hostileTurn.fetch_add(1) % kinds.size()];
    }

    // Filler bytes of an answer that is too large or never ends: an HTML comment, in pieces of 16 KiB.
    static const std::string& fillerPiece() {
        static const std::string piece = "<!--" + std::string(16384 - 7, 'x') + "-->";
        return piece;
    }

    // A body that never ends: `head`, then `piece` over and over, until the client goes away (a write fails) or
    // the server stops. The transfer is recorded from its start to its end; it holds nothing that grows.
    void serveEndless(const httplib::Request& request, httplib::Response& response, const std::string& contentType,
                      std::string head, const std::string& piece) {
        serveRecorded(request, response, contentType, std::move(head), piece, std::nullopt);
    }

    // A length that no transfer reaches.
    static constexpr std::size_t kEndlessLength = std::numeric_limits<std::size_t>::max() / 2;

    // The same with a length (ending there, or earlier when the client goes): announced, or none (chunked).
    void serveRecorded(const httplib::Request& request, httplib::Response& response, const std::string& contentType,
                       std::string head, const std::string& piece, std::optional<std::size_t> length) {
        auto transfer = std::make_shared<EndlessTransfer>();
        transfer->path = request.path;
        transfer->query = queryOf(request).substr(std::min<std::size_t>(1, queryOf(request).size()));
        transfer->started = now();
        {
            std::lock_guard lock(mutex);
            endlessTransfers.push_back(transfer);
            while (endlessTransfers.size() > kEndlessTransfersKept) endlessTransfers.pop_front();
        }
        ++endlessAnswersOpen;
        // The next piece: the head first, then `piece`, never past what is `left` of the length.
        auto write = [this, transfer, head = std::move(head), piece = &piece](std::size_t offset, std::size_t left,
                                                                              httplib::DataSink& sink) {
            const std::string_view next = offset == 0 && !head.empty() ? std::string_view(head) : *piece;
            return writeEndlessPiece(sink, next.substr(0, std::min(left, next.size())), *transfer);
        };
        auto ended = [this, transfer](bool) { endEndless(*transfer); };
        if (length) {
            response.set_content_provider(*length, contentType, std::move(write), std::move(ended));
            return;
        }
        response.set_chunked_content_provider(
            contentType,
            [write = std::move(write)](std::size_t offset, httplib::DataSink& sink) {
                return write(offset, std::numeric_limits<std::size_t>::max(), sink);
            },
            std::move(ended));
    }

    // One more piece of a body that never ends; false once the client has gone or the server stops.
    bool writeEndlessPiece(httplib::DataSink& sink, std::string_view piece, EndlessTransfer& transfer) {
        {
            std::lock_guard lock(mutex);
            if (stopping) return false;
        }
        if (!sink.write(piece.data(), piece.size())) return false;
        endlessBytesSent += piece.size();
        std::lock_guard lock(mutex);
        transfer.bytes += piece.size();
        return true;
    }

    void endEndless(EndlessTransfer& transfer) {
        std::string line;
        {
            std::lock_guard lock(mutex);
            transfer.ended = now();
            line = platform::format("endless %@%@ ended after %.1f s and %@ bytes: %@",
                                    {transfer.path, transfer.query.empty() ? "" : "?" + transfer.query,
                                     transfer.ended - transfer.started, std::to_string(transfer.bytes),
                                     stopping ? "the server stopped" : "the client went"});
        }
        --endlessAnswersOpen;
        if (options.log) options.log(line);
    }

    // The answers of a hostile server (scenario "ad" "hostile"): each ad request gets the next kind in turn,
    // marked in "x-kestrane-hostile" where it gets a head at all. Everything stays on the loopback
    // servers and ends when the server stops.
    void serveAd(const httplib::Request& request, httplib::Response& response) {
        const std::string kind =
            nextHostileKind(scenarioForAdUnit(scenario(), request.get_param_value("slotname"))["ad"]["hostile"]);
        if (!kind.empty()) response.set_header("x-kestrane-hostile", kind);
        if (kind == "garbage" || kind == "error" || kind == "drop") {
            platform::Dictionary layer{{"garbage", kind == "garbage"}, {"reset", kind == "drop"}};
            if (kind == "error") layer.set("status", 500);
            serveAdAnswer(request, response, layer);
        } else if (kind == "slow") {
            pause(kHostileSlowMilliseconds);
            serveAdAnswer(request, response, {});
        } else if (kind == "huge") {
            // 10 MB of HTML after the ad headers.
            serveAdAnswer(request, response, platform::Dictionary{{"fill", false}});
            response.headers.erase("Content-Type");
            response.set_content_provider(kHostileHugeBytes, "text/html; charset=utf-8",
                                          [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::string& piece = fillerPiece();
                return sink.write(piece.data(), std::min({length, piece.size(), kHostileHugeBytes - offset}));
            });
        } else if (kind == "wrong_type") {
            serveAdAnswer(request, response, {});
            response.headers.erase("Content-Type");
            response.set_header("Content-Type", "image/png");
        } else if (kind == "other_scheme") {
            static const char* const targets[] = {"ftp://127.0.0.1/ad.html", "file:///etc/passwd",
                                                  "javascript:alert(1)", "data:text/html,<p>ad</p>",
                                                  "zmsg://sdk/loadAdURL?url=x"};
            response.set_redirect(targets[hostileTurn.load() % std::size(targets)], 302);
        } else if (kind == "endless") {
            // A chunked body that never ends, until the client goes away or the server stops.
            serveAdAnswer(request, response, platform::Dictionary{{"fill", false}});
            response.headers.erase("Content-Type");
            serveEndless(request, response, "text/html; charset=utf-8", {}, fillerPiece());
        } else if (std::find(hostileCreativeKinds().begin(), hostileCreativeKinds().end(), kind) !=
                   hostileCreativeKinds().end()) {
            serveAdAnswer(request, response,
                          platform::Dictionary{{"type", "html"},
                                               {"body", hostileCreativePage(kind, owner->baseURL(),
                                                                            request.get_param_value("request_id"))}});
        } else {
            serveAdAnswer(request, response, {});
        }
    }

    // The ad answer of the scenario, with `override` merged over its "ad" entry.
    void serveAdAnswer(const httplib::Request& request, httplib::Response& response, const platform::Value& override) {
        std::string adUnit = request.get_param_value("slotname");
        platform::Value ad = mergeScenario(scenarioForAdUnit(scenario(), adUnit)["ad"], override);
        pause(ad["delay_ms"].integerValue());
        waitForRelease(ad["hold"]);

        // Redirects first: each hop carries the number of hops still to go.
        std::int64_t remaining =
            request.has_param("_redirects") ? std::atoll(request.get_param_value("_redirects").c_str()) : ad["redirects"].integerValue();
        if (remaining > 0) {
            httplib::Params params = request.params;
            params.erase("_redirects");
            params.emplace("_redirects", std::to_string(std::min<std::int64_t>(remaining - 1, 20)));
            if (const platform::Dictionary* headers = ad["redirect_headers"].asDictionary()) {
                for (const auto& [key, value] : *headers) response.set_header(key, headerText(value));
            }
            response.set_redirect(std::string(kAdPath) + "?" + queryText(params), 302);
            return;
        }

        int width = 320, height = 50;
        if (!parseSize(ad["size"].stringValue(), width, height)) {
            std::string requested = request.get_param_value("sz");
            parseSize(requested.substr(0, requested.find('|')), width, height);
        }
        std::string requestId = request.get_param_value("request_id");
        std::string base = owner->baseURL();
        std::string tag = "ad_unit=" + httplib::detail::encode_query_param(adUnit) +
                          "&request_id=" + httplib::detail::encode_query_param(requestId);

        response.set_header("x-zoro-ad-size", std::to_string(width) + "x" + std::to_string(height));
        if (ad["refresh_rate"].isNumber()) response.set_header("x-zoro-refresh-rate", ad["refresh_rate"].stringValue());
        response.set_header("x-zoro-tracking-urls", base + "/imp?" + tag);
        response.set_header("x-zoro-click-tracking-urls", base + "/clk?" + tag);
        if (const platform::Dictionary* headers = ad["headers"].asDictionary()) {
            for (const auto& [key, value] : *headers) {
                if (response.has_header(key.c_str())) response.headers.erase(key);
                if (!value.isNull()) response.set_header(key, headerText(value));
            }
        }
        response.set_header("Cache-Control", "no-store");

        if (ad["reset"].boolValue()) {
            // The head goes out, then the connection drops before the promised body.
            response.set_content_provider(4096, "text/html", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        std::int64_t status = ad["status"].isNumber() ? ad["status"].integerValue() : 200;
        response.status = status >= 100 && status <= 599 ? static_cast<int>(status) : 500;
        if (ad["garbage"].boolValue()) {
            // Bytes that are no text at all, declared as HTML.
            std::string garbage;
            for (int index = 0; index < 2048; ++index) garbage += static_cast<char>(0x80 | ((index * 37) & 0x7f));
            response.set_content(garbage, "text/html; charset=utf-8");
            return;
        }
        if (response.status != 200 || (ad["fill"].isBool() && !ad["fill"].boolValue())) {
            // An error status or a no-fill: headers only, no creative.
            response.set_content("", "text/html; charset=utf-8");
            return;
        }
        if (ad["type"].stringValue() == "html") {
            response.set_content(servedHTMLCreative(ad["body"].stringValue()), "text/html; charset=utf-8");
            return;
        }
        if (ad["type"].stringValue() == "mediation") {
            // A mediation response: the waterfall of "mediation" as JSON (a string goes out as it stands).
            response.set_header("x-zoro-mediation", "1");
            const platform::Value& waterfall = ad["mediation"];
            response.set_content(waterfall.isString() ? waterfall.stringValue()
                                                      : platform::jsonWrite(waterfall).value_or("{}"),
                                 "application/json");
            return;
        }
        if (request.has_param("native_templates") && ad["type"].stringValue() != "mraid") {
            // A native response is JSON text that the SDK hands to the support page.
            response.set_header("x-zoro-ad-format", "native");
            response.set_content(nativeAdResponse(scenarioForAdUnit(scenario(), adUnit),
                                                  request.get_param_value("native_templates"), base, tag),
                                 "application/json");
            return;
        }
        if (ad["type"].stringValue() == "mraid") {
            // The rich-media test creative; its "mraid.js" is answered by the SDK's own MRAID script.
            std::string page(embeddedAsset("mraid-ad.html"));
            page = platform::replacingOccurrences(std::move(page), "{{WIDTH}}", std::to_string(width));
            page = platform::replacingOccurrences(std::move(page), "{{HEIGHT}}", std::to_string(height));
            page = platform::replacingOccurrences(std::move(page), "{{TEXT}}",
                                                  htmlEscaped(ad["text"].stringValue()));
            response.set_content(page, "text/html; charset=utf-8");
            return;
        }
        std::string landing = ad["landing_url"].stringValue();
        platform::Value colors = ad["colors"].isArray() && ad["colors"].asArray()->size() == 2
                                     ? ad["colors"]
                                     : platform::Value(platform::Array{"#1d6fa5", "#5fb84a"});
        platform::Dictionary creative{
            {"text", ad["text"].stringValue()},
            {"subline", ad["subline"].stringValue()},
            {"cta", ad["cta"].stringValue()},
            {"imageURL", base + kCreativeImagePath},
            {"colors", colors},
            {"tap", ad["tap"].stringValue()},
            {"openAction", ad["open_action"].stringValue()},
            {"clickURL", base + "/click?" + tag + "&adurl=" + httplib::detail::encode_query_param(landing)},
            {"messages", ad["messages"].isArray() ? ad["messages"] : platform::Value(platform::Array{})},
            {"closeControl", ad["close_control"].isNull() || ad["close_control"].boolValue()},
        };
        if (ad["type"].stringValue() == "reward") {
            // The rewarded video creative: it downloads a clip, plays it and grants its reward.
            const platform::Value& reward = ad["reward"];
            const auto text = [](const platform::Value& value, const char* fallback) -> platform::Value {
                if (value.isNull()) return fallback ? platform::Value(fallback) : platform::Value();
                return platform::Value(headerText(value));
            };
            const auto milliseconds = [](const platform::Value& value, std::int64_t fallback) {
                return value.isNumber() ? std::clamp<std::int64_t>(value.integerValue(), 0, 60000) : fallback;
            };
            platform::Dictionary rewardCreative{
                {"videoURL", reward["video"].isString() ? reward["video"].stringValue()
                                                        : base + kVideoFolder + "reward.mp4"},
                // A key given as null leaves that parameter out of the grant.
                {"rewardType", reward.isDictionary() && reward.asDictionary()->find("type") ? text(reward["type"], nullptr)
                                                                                          : platform::Value("coins")},
                {"rewardAmount", reward.isDictionary() && reward.asDictionary()->find("amount")
                                     ? text(reward["amount"], nullptr)
                                     : platform::Value("10")},
                {"watchMs", milliseconds(reward["watch_ms"], 300)},
                {"videoTimeoutMs", milliseconds(reward["video_timeout_ms"], 10000)},
                {"messages", creative.get("messages")},
            };
            std::string page = pageAsset("reward.html");
            page = platform::replacingOccurrences(std::move(page), "{{CREATIVE_JSON}}", scriptJSON(rewardCreative));
            response.set_content(page, "text/html; charset=utf-8");
            return;
        }
        if (ad["type"].stringValue() == "video") {
            // The video banner: it plays "video" (a clip's address) in the SDK's native player under the page.
            platform::Dictionary videoCreative{
                {"text", ad["text"].stringValue()},
                {"videoURL", ad["video"].isString() ? ad["video"].stringValue() : base + kVideoFolder + "clip.webm"},
                {"autoplay", ad["autoplay"].isNull() || ad["autoplay"].boolValue()},
                {"spherical", ad["spherical"].boolValue()},
                {"commands", ad["commands"].isArray() ? ad["commands"] : platform::Value(platform::Array{})},
            };
            std::string page = pageAsset("video-ad.html");
            page = platform::replacingOccurrences(std::move(page), "{{WIDTH}}", std::to_string(width));
            page = platform::replacingOccurrences(std::move(page), "{{HEIGHT}}", std::to_string(height));
            page = platform::replacingOccurrences(std::move(page), "{{CREATIVE_JSON}}", scriptJSON(videoCreative));
            response.set_content(page, "text/html; charset=utf-8");
            return;
        }
        if (ad["type"].stringValue() == "interstitial") {
            // The full-screen creative: it fills whatever screen shows it.
            std::string page = pageAsset("interstitial.html");
            page = platform::replacingOccurrences(std::move(page), "{{CREATIVE_JSON}}", scriptJSON(creative));
            response.set_content(page, "text/html; charset=utf-8");
            return;
        }
        std::string page = pageAsset("banner.html");
        page = platform::replacingOccurrences(std::move(page), "{{WIDTH}}", std::to_string(width));
        page = platform::replacingOccurrences(std::move(page), "{{HEIGHT}}", std::to_string(height));
        page = platform::replacingOccurrences(std::move(page), "{{CREATIVE_JSON}}", scriptJSON(creative));
        response.set_content(page, "text/html; charset=utf-8");
    }
};

std::unique_ptr<AdServer> AdServer::start(Options options, platform::Error* error) {
    std::unique_ptr<AdServer> server(new AdServer);
    server->implementation_ = std::make_unique<Implementation>();
    Implementation& self = *server->implementation_;
    self.owner = server.get();
    self.options = std::move(options);

    self.certificate = SelfSignedCertificate::create(error);
    if (!self.certificate) return nullptr;
    std::filesystem::path directory = platform::AppContainer::systemTemporaryDirectory();
    std::string path = (directory / "kestrane-adserver-XXXXXX.pem").string();
    int descriptor = mkstemps(path.data(), 4);
    const std::string& pem = self.certificate->pem();
    if (descriptor < 0 || write(descriptor, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) {
        if (descriptor >= 0) close(descriptor);
        platform::setError(error, platform::Error::withDescription(kAdServerErrorDomain, 2,
                                                                   "Could not write the certificate to " + path));
        return nullptr;
    }
    close(descriptor);
    server->certificatePath_ = path;

    self.https = std::make_unique<httplib::SSLServer>(self.certificate->certificate(), self.certificate->key());
    self.http = std::make_unique<httplib::Server>();
    if (!self.https->is_valid()) {
        platform::setError(error, platform::Error::withDescription(kAdServerErrorDomain, 3, "The TLS context could not be made."));
        return nullptr;
    }
    server->httpsPort_ = platform::bindToLoopback(*self.https, self.options.httpsPort);
    server->httpPort_ = platform::bindToLoopback(*self.http, self.options.httpPort);
    if (server->httpsPort_ <= 0 || server->httpPort_ <= 0) {
        platform::setError(error, platform::Error::withDescription(kAdServerErrorDomain, 4,
                                                                   "Could not bind the ad server to its loopback ports."));
        return nullptr;
    }
    self.configure(*self.https, "https");
    self.configure(*self.http, "http");
    self.httpsLoop.start(*self.https, server->httpsPort_);
    self.httpLoop.start(*self.http, server->httpPort_);
    return server;
}

AdServer::~AdServer() { stop(); }

void AdServer::stop() {
    if (!implementation_) return;
    Implementation& self = *implementation_;
    {
        std::lock_guard lock(self.mutex);
        self.stopping = true;
    }
    self.stopped.notify_all();
    self.httpsLoop.stop();
    self.httpLoop.stop();
    // No connection is accepted any more; those open end now rather than at
    // their idle time-out.
    platform::shutDownAcceptedConnections({httpsPort_, httpPort_});
    self.httpsLoop.join();
    self.httpLoop.join();
    if (!certificatePath_.empty()) std::remove(certificatePath_.c_str());
    implementation_.reset();
}

std::uint64_t AdServer::endlessBytesSent() const { return implementation_->endlessBytesSent.load(); }
std::size_t AdServer::endlessAnswersOpen() const { return implementation_->endlessAnswersOpen.load(); }

std::vector<EndlessTransfer> AdServer::endlessTransfers() const {
    std::vector<EndlessTransfer> out;
    if (!implementation_) return out;
    std::lock_guard lock(implementation_->mutex);
    for (const auto& transfer : implementation_->endlessTransfers) out.push_back(*transfer);
    return out;
}

std::string AdServer::baseURL() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
std::string AdServer::httpBaseURL() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
std::string AdServer::pageURL() const { return baseURL() + kSDKCorePagePath; }

const std::string& AdServer::certificatePEM() const {
    static const std::string none;
    return implementation_ && implementation_->certificate ? implementation_->certificate->pem() : none;
}

void AdServer::setScenario(platform::Value scenario) {
    if (!implementation_) return;
    {
        std::lock_guard lock(implementation_->mutex);
        implementation_->testLayer = std::move(scenario);
    }
    // Held clips look at the new layer.
    implementation_->stopped.notify_all();
}

namespace {
// The test layer's entry under `key`, made an empty dictionary or array unless it is one.
platform::Value& layerEntry(platform::Value& layer, const std::string& key, platform::Value empty) {
    if (!layer.isDictionary()) layer = platform::Dictionary{};
    platform::Value& entry = (*layer.asDictionary())[key];
    if (entry.type() != empty.type()) entry = std::move(empty);
    return entry;
}
} // namespace

void AdServer::setAdUnitScenario(const std::string& adUnit, platform::Value scenario) {
    if (!implementation_) return;
    std::lock_guard lock(implementation_->mutex);
    layerEntry(implementation_->testLayer, "ad_units", platform::Dictionary{}).asDictionary()->set(adUnit, std::move(scenario));
}

void AdServer::release(const std::string& key) {
    if (!implementation_) return;
    std::lock_guard lock(implementation_->mutex);
    layerEntry(implementation_->testLayer, "release", platform::Array{}).asArray()->push_back(platform::Value(key));
}

platform::Value AdServer::scenario() const {
    return implementation_ ? implementation_->scenario() : platform::Value();
}

} // namespace adserver
