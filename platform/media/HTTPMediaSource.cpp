#include "platform/media/HTTPMediaSource.h"

#include "platform/media/StreamingThreads.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/NetworkThread.h"
#include "platform/net/URLError.h"

#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace {
constexpr guint kBlockSize = 64 * 1024;
constexpr int kMaxRedirects = 5;
using platform::kHTTPMediaHighMark;
using platform::kHTTPMediaLowMark;
using platform::kHTTPMediaNoRangeLimit;
// A body cut short is asked again from where it stopped this many times in a
// row (a part that brings bytes starts the count again) before the stream fails.
constexpr int kMaxResumes = 2;
// What the sanitizer synchronises on between the thread that makes an
// element and the threads that run its methods (StreamingThreads.h).
char elementSetUp;
} // namespace

namespace platform {

namespace {

// What the element knows of its resource and of the transfer that reads it.
// Shared with the transfer's sink, which fills it on the network thread.
struct ReadState {
    std::mutex mutex;
    std::condition_variable changed;
    std::string location;
    // The running transfer: its number here (a sink of an older one is
    // ignored) and its id on the network thread (0: none).
    std::uint64_t generation = 0;
    std::uint64_t transferID = 0;
    std::string transferLocation;  // where the running transfer reads (after redirects)
    int redirects = 0;
    std::int64_t position = 0;  // offset of the next byte handed to the pipeline
    std::int64_t toSkip = 0;    // bytes of an answer that ignored the range, before `position`
    std::int64_t size = -1;     // the whole resource's length, when known
    std::deque<Data> chunks;
    std::size_t frontOffset = 0;  // bytes of chunks.front() already handed out
    std::int64_t held = 0;        // bytes of chunks not handed out yet
    std::optional<std::string> redirectTo;
    std::optional<std::pair<GstResourceError, std::string>> failure;
    bool complete = false;
    bool flushing = false;
    // The server has answered a range (or says it does): a transfer may
    // stop and go on from an offset.
    bool rangesAnswered = false;
    // The transfer was stopped above the high mark; the next one starts at
    // `resumeOffset()` once the window is down to the low mark.
    bool parked = false;
    // The body was cut short; the next read asks for the rest.
    bool resumeNeeded = false;
    int resumes = 0;          // resumes after a cut since the last byte came
    bool ignoreBody = false;  // the answer says the range lies past the end

    bool hasBytes() const { return !chunks.empty(); }
    std::int64_t resumeOffset() const { return position + held; }
    // Stops listening to the running transfer (its sink hears nothing more
    // here) and returns its id for cancelling.
    std::uint64_t detachTransfer() {
        ++generation;
        return std::exchange(transferID, 0);
    }
    void dropHeldBytes() {
        chunks.clear();
        frontOffset = 0;
        held = 0;
    }
    // A new transfer; the bytes held stay when `keepHeld`.
    void resetTransfer(bool keepHeld = false) {
        ++generation;
        transferID = 0;
        if (!keepHeld) dropHeldBytes();
        toSkip = 0;
        redirectTo.reset();
        failure.reset();
        complete = false;
        parked = false;
        resumeNeeded = false;
        ignoreBody = false;
    }
};

// A byte position of a "Content-Range": digits only.
std::optional<std::int64_t> parsePosition(std::string_view text) {
    if (text.empty() || text.front() == '-') return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

class ReadSink final : public TransferSink {
public:
    ReadSink(std::weak_ptr<ReadState> state, std::uint64_t generation, std::int64_t offset)
        : state_(std::move(state)), generation_(generation), offset_(offset) {}

    void transferDidReceiveResponse(int statusCode, std::string httpVersion, HTTPHeaderFields headers) override {
        withState([&](ReadState& state) {
            if (statusCode >= 300 && statusCode < 400 && statusCode != 304) {
                if (auto location = headers.value("Location")) {
                    state.redirectTo = *location;
                    return;
                }
            }
            if (statusCode == 416) {
                // No byte at or after the offset: the resource ends there
                // (a clip of unknown length sought past its end, or one whose
                // window reached its end). "bytes */total" gives the length.
                const auto range = headers.value("Content-Range").value_or("");
                if (range.starts_with("bytes */"))
                    if (auto total = parsePosition(std::string_view(range).substr(8))) state.size = *total;
                state.ignoreBody = true;
                return;
            }
            if (statusCode >= 300) {
                const auto error = statusCode == 404 || statusCode == 410 ? GST_RESOURCE_ERROR_NOT_FOUND
                                   : statusCode == 401 || statusCode == 403 ? GST_RESOURCE_ERROR_NOT_AUTHORIZED
                                                                             : GST_RESOURCE_ERROR_READ;
                state.failure = {error, "The server answered with status " + std::to_string(statusCode) + "."};
                return;
            }
            bodyStarted_ = true;
            // A part ("bytes first-last/total") starts where it says; any
            // other answer is the whole resource, from its first byte,
            // whatever was asked.
            const auto range = headers.value("Content-Range").value_or("");
            const auto dash = range.find('-'), slash = range.rfind('/');
            const auto first = range.starts_with("bytes ") && dash != std::string::npos
                                   ? parsePosition(std::string_view(range).substr(6, dash - 6))
                                   : std::nullopt;
            if (first && *first > offset_) {
                state.failure = {GST_RESOURCE_ERROR_READ, "The server sent a part after the one asked for."};
            } else if (first && slash != std::string::npos) {
                if (auto total = parsePosition(std::string_view(range).substr(slash + 1))) state.size = *total;
                state.toSkip = std::max<std::int64_t>(0, offset_ - *first);
                state.rangesAnswered = true;
            } else {
                state.toSkip = offset_;
                const auto length =
                    HTTPURLResponse::create(nullptr, statusCode, std::move(httpVersion), headers)->expectedContentLength();
                if (length >= 0) state.size = length;
                // A whole body where a range was asked: this server answers
                // none, whatever it says.
                state.rangesAnswered = offset_ == 0 && headers.value("Accept-Ranges").value_or("") == "bytes";
            }
        });
    }

    void transferDidReceiveData(Data chunk) override {
        std::uint64_t stopped = 0;
        withState([&](ReadState& state) {
            if (state.redirectTo || state.failure || state.ignoreBody) return;
            if (state.toSkip > 0) {
                const auto skipped = std::min<std::int64_t>(state.toSkip, static_cast<std::int64_t>(chunk.size()));
                chunk.erase(chunk.begin(), chunk.begin() + skipped);
                state.toSkip -= skipped;
            }
            if (chunk.empty()) return;
            state.held += static_cast<std::int64_t>(chunk.size());
            state.chunks.push_back(std::move(chunk));
            state.resumes = 0;
            if (state.held > kHTTPMediaHighMark && state.rangesAnswered) {
                state.parked = true;
                stopped = state.detachTransfer();
            } else if (state.held > kHTTPMediaNoRangeLimit) {
                state.dropHeldBytes();
                state.failure = {GST_RESOURCE_ERROR_READ,
                                 "The server answers no ranges and sent more than the source holds ahead of playback."};
                stopped = state.detachTransfer();
            }
        });
        // Not under the state's lock; a transfer whose id is not known yet
        // is cancelled by the thread that started it (startTransfer).
        if (stopped) NetworkThread::shared().cancel(stopped);
    }

    void transferDidComplete(std::optional<Error> error) override {
        withState([&](ReadState& state) {
            state.transferID = 0;
            if (state.redirectTo || state.failure) return;
            if (state.ignoreBody) {
                state.complete = true;
                return;
            }
            if (!error) {
                state.complete = true;
                return;
            }
            // A body cut short (not one that stalled: that has had its
            // time) is asked again from where it stopped, when the server
            // answers ranges.
            const bool atEnd = state.size >= 0 && state.resumeOffset() >= state.size;
            if (bodyStarted_ && error->code != URLErrorTimedOut && state.rangesAnswered && !atEnd &&
                state.resumes < kMaxResumes) {
                ++state.resumes;
                state.resumeNeeded = true;
                state.detachTransfer();
                return;
            }
            state.failure = {GST_RESOURCE_ERROR_READ, error->localizedDescription()};
        });
    }

private:
    template <typename Change>
    void withState(Change change) {
        auto state = state_.lock();
        if (!state) return;
        {
            std::lock_guard lock(state->mutex);
            if (state->generation != generation_) return;
            change(*state);
        }
        state->changed.notify_all();
    }

    std::weak_ptr<ReadState> state_;
    std::uint64_t generation_;
    std::int64_t offset_;
    bool bodyStarted_ = false;  // a 2xx head came (network thread only)
};

} // namespace

} // namespace platform

// ---- The element (GObject boilerplate) ----

struct KestraneHTTPSrc {
    GstBaseSrc parent;
    std::shared_ptr<platform::ReadState>* state;  // owned; a pointer, as GObject zero-fills the instance
};

struct KestraneHTTPSrcClass {
    GstBaseSrcClass parent_class;
};

namespace {
namespace httpsource {
void uriHandlerInit(gpointer iface, gpointer);
} // namespace httpsource
} // namespace

G_DEFINE_TYPE_WITH_CODE(KestraneHTTPSrc, kestrane_http_src, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, httpsource::uriHandlerInit))

namespace {
namespace httpsource {

enum { kPropertyLocation = 1, kPropertyCurrentLevelBytes };

GstStaticPadTemplate sourceTemplate = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

platform::ReadState& stateOf(gpointer object) { return **reinterpret_cast<KestraneHTTPSrc*>(object)->state; }

bool isHTTPLocation(const gchar* location) {
    return location && (g_ascii_strncasecmp(location, "http://", 7) == 0 ||
                        g_ascii_strncasecmp(location, "https://", 8) == 0);
}

// Cancels the running transfer, if any. Called without the state's lock:
// the network thread takes it to report.
void cancelTransfer(std::uint64_t transferID) {
    if (transferID) platform::NetworkThread::shared().cancel(transferID);
}

// Starts reading `location` at `offset`, dropping what an earlier transfer
// left; with `keepHeld`, the bytes held stay and `offset` is where they end.
// The lock is released while the network thread is asked.
void startTransfer(const std::shared_ptr<platform::ReadState>& state, std::unique_lock<std::mutex>& lock,
                   const std::string& location, std::int64_t offset, bool keepHeld = false) {
    const auto previous = state->transferID;
    state->resetTransfer(keepHeld);
    if (!keepHeld) state->position = offset;
    state->transferLocation = location;
    const auto generation = state->generation;
    platform::URLRequest request(platform::URL::create(location));
    // Always a range, from the first byte too: a part in the answer shows
    // that the server answers ranges, which lets the window stop and go on.
    request.setValueForHTTPHeaderField("bytes=" + std::to_string(offset) + "-", "Range");
    // A body that stalls fails within the player's opening limit.
    request.setTimeoutInterval(platform::kHTTPMediaStallLimitSeconds);
    lock.unlock();
    cancelTransfer(previous);
    const auto id = platform::NetworkThread::shared().start(
        request, std::make_shared<platform::ReadSink>(state, generation, offset));
    lock.lock();
    if (state->generation != generation) {
        // Stopped (the window filled, the element stopped) before its id was
        // known here: nobody else can cancel it.
        lock.unlock();
        cancelTransfer(id);
        lock.lock();
        return;
    }
    // A sink that has already completed cleared nothing of a newer transfer.
    if (!state->complete && !state->failure && !state->redirectTo && !state->resumeNeeded) state->transferID = id;
}

gboolean sourceStart(GstBaseSrc* source) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    auto& state = stateOf(source);
    std::lock_guard lock(state.mutex);
    if (!isHTTPLocation(state.location.c_str())) {
        GST_ELEMENT_ERROR(source, RESOURCE, OPEN_READ, ("No http or https address to read."), (nullptr));
        return FALSE;
    }
    state.resetTransfer();
    state.position = 0;
    state.size = -1;
    state.redirects = 0;
    state.rangesAnswered = false;
    state.resumes = 0;
    state.transferLocation = state.location;
    return TRUE;
}

gboolean sourceStop(GstBaseSrc* source) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    auto& state = stateOf(source);
    std::uint64_t running = 0;
    {
        std::lock_guard lock(state.mutex);
        running = state.transferID;
        state.resetTransfer();
    }
    state.changed.notify_all();
    cancelTransfer(running);
    return TRUE;
}

// A flushing element's read returns at once, and no read waits until it ends.
gboolean setFlushing(GstBaseSrc* source, bool flushing) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    auto& state = stateOf(source);
    {
        std::lock_guard lock(state.mutex);
        state.flushing = flushing;
    }
    state.changed.notify_all();
    return TRUE;
}
gboolean sourceUnlock(GstBaseSrc* source) { return setFlushing(source, true); }
gboolean sourceUnlockStop(GstBaseSrc* source) { return setFlushing(source, false); }

gboolean sourceIsSeekable(GstBaseSrc*) { return TRUE; }

gboolean sourceGetSize(GstBaseSrc* source, guint64* size) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    auto& state = stateOf(source);
    std::lock_guard lock(state.mutex);
    if (state.size < 0) return FALSE;
    *size = static_cast<guint64>(state.size);
    return TRUE;
}

// Push mode only: the bytes come in the order of one transfer, and a seek
// starts another one. Reads are limited by the network.
gboolean sourceQuery(GstBaseSrc* source, GstQuery* query) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    if (GST_QUERY_TYPE(query) == GST_QUERY_SCHEDULING) {
        gst_query_set_scheduling(
            query, static_cast<GstSchedulingFlags>(GST_SCHEDULING_FLAG_SEEKABLE | GST_SCHEDULING_FLAG_BANDWIDTH_LIMITED),
            1, -1, 0);
        gst_query_add_scheduling_mode(query, GST_PAD_MODE_PUSH);
        return TRUE;
    }
    return GST_BASE_SRC_CLASS(kestrane_http_src_parent_class)->query(source, query);
}

// The base class asks for the size only at start, before any answer: the
// length learnt from the answer becomes the byte segment's duration here,
// which lets the demuxers seek and the pipeline know the end.
void announceSize(GstBaseSrc* source, std::int64_t size) {
    GST_OBJECT_LOCK(source);
    const bool changed = source->segment.duration != static_cast<guint64>(size);
    source->segment.duration = static_cast<guint64>(size);
    GST_OBJECT_UNLOCK(source);
    if (changed) gst_element_post_message(GST_ELEMENT(source), gst_message_new_duration_changed(GST_OBJECT(source)));
}

GstFlowReturn sourceCreate(GstBaseSrc* source, guint64 offset, guint length, GstBuffer** buffer) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    auto shared = *reinterpret_cast<KestraneHTTPSrc*>(source)->state;
    auto& state = *shared;
    std::unique_lock lock(state.mutex);
    if (state.flushing) return GST_FLOW_FLUSHING;
    if (state.size >= 0 && static_cast<std::int64_t>(offset) >= state.size) return GST_FLOW_EOS;
    if (static_cast<std::int64_t>(offset) != state.position)
        startTransfer(shared, lock, state.transferLocation, static_cast<std::int64_t>(offset));
    else if (state.resumeNeeded || (state.parked && state.held <= kHTTPMediaLowMark))
        startTransfer(shared, lock, state.transferLocation, state.resumeOffset(), true);
    else if (!state.transferID && !state.hasBytes() && !state.complete && !state.failure && !state.parked)
        startTransfer(shared, lock, state.transferLocation, static_cast<std::int64_t>(offset));
    for (;;) {
        state.changed.wait(lock, [&] {
            return state.flushing || state.hasBytes() || state.complete || state.failure || state.redirectTo ||
                   state.resumeNeeded || state.parked;
        });
        if (state.flushing) return GST_FLOW_FLUSHING;
        if (!state.hasBytes() && (state.resumeNeeded || state.parked)) {
            startTransfer(shared, lock, state.transferLocation, state.resumeOffset(), true);
            continue;
        }
        if (!state.redirectTo) break;
        auto target = platform::URL::create(*state.redirectTo, platform::URL::create(state.transferLocation));
        if (++state.redirects > kMaxRedirects || !target || !isHTTPLocation(target->absoluteString().c_str())) {
            state.redirectTo.reset();
            state.failure = {GST_RESOURCE_ERROR_READ, "The address redirects too often or to no http address."};
            break;
        }
        startTransfer(shared, lock, target->absoluteString(), state.resumeOffset(), true);
    }
    if (state.hasBytes()) {
        const guint wanted = std::max(length, kBlockSize);
        GstBuffer* out = gst_buffer_new_allocate(nullptr, wanted, nullptr);
        gsize filled = 0;
        while (filled < wanted && !state.chunks.empty()) {
            const auto& front = state.chunks.front();
            const gsize count = std::min<gsize>(wanted - filled, front.size() - state.frontOffset);
            gst_buffer_fill(out, filled, front.data() + state.frontOffset, count);
            filled += count;
            state.held -= static_cast<std::int64_t>(count);
            state.frontOffset += count;
            if (state.frontOffset == front.size()) {
                state.chunks.pop_front();
                state.frontOffset = 0;
            }
        }
        gst_buffer_set_size(out, filled);
        GST_BUFFER_OFFSET(out) = static_cast<guint64>(state.position);
        state.position += static_cast<std::int64_t>(filled);
        GST_BUFFER_OFFSET_END(out) = static_cast<guint64>(state.position);
        *buffer = out;
        const auto size = state.size;
        lock.unlock();  // the message's handlers may query the size
        if (size >= 0) announceSize(source, size);
        return GST_FLOW_OK;
    }
    if (state.failure) {
        const auto [code, text] = *state.failure;
        const auto location = state.transferLocation;
        lock.unlock();
        gst_element_message_full(GST_ELEMENT(source), GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, code, g_strdup(text.c_str()),
                                 g_strdup_printf("reading %s", location.c_str()), __FILE__, GST_FUNCTION, __LINE__);
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_EOS;  // complete, and every byte handed out
}

void setLocation(gpointer object, const gchar* location) {
    auto& state = stateOf(object);
    std::lock_guard lock(state.mutex);
    state.location = location ? location : "";
}

std::string location(gpointer object) {
    auto& state = stateOf(object);
    std::lock_guard lock(state.mutex);
    return state.location;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    if (id == kPropertyLocation) setLocation(object, g_value_get_string(value));
    else G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    if (id == kPropertyLocation) {
        g_value_set_string(value, location(object).c_str());
    } else if (id == kPropertyCurrentLevelBytes) {
        auto& state = stateOf(object);
        std::lock_guard lock(state.mutex);
        g_value_set_uint64(value, static_cast<guint64>(state.held));
    } else {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
    }
}

void finalize(GObject* object) {
    platform::joinStreamingThreads(&elementSetUp);
    delete reinterpret_cast<KestraneHTTPSrc*>(object)->state;
    G_OBJECT_CLASS(kestrane_http_src_parent_class)->finalize(object);
}

GstURIType uriType(GType) { return GST_URI_SRC; }

const gchar* const* uriProtocols(GType) {
    static const gchar* const protocols[] = {"http", "https", nullptr};
    return protocols;
}

gchar* uriOf(GstURIHandler* handler) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    const auto text = location(handler);
    return text.empty() ? nullptr : g_strdup(text.c_str());
}

gboolean setURI(GstURIHandler* handler, const gchar* uri, GError** error) {
    platform::StreamingThreadVisit visit(&elementSetUp);
    if (!isHTTPLocation(uri)) {
        g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL, "Not an http or https address.");
        return FALSE;
    }
    setLocation(handler, uri);
    return TRUE;
}

void uriHandlerInit(gpointer iface, gpointer) {
    auto* handler = static_cast<GstURIHandlerInterface*>(iface);
    handler->get_type = uriType;
    handler->get_protocols = uriProtocols;
    handler->get_uri = uriOf;
    handler->set_uri = setURI;
}

} // namespace httpsource

} // namespace

static void kestrane_http_src_init(KestraneHTTPSrc* source) {
    source->state = new std::shared_ptr<platform::ReadState>(std::make_shared<platform::ReadState>());
    gst_base_src_set_blocksize(GST_BASE_SRC(source), kBlockSize);
    gst_base_src_set_dynamic_size(GST_BASE_SRC(source), TRUE);
    platform::publishToStreamingThreads(&elementSetUp);
}

static void kestrane_http_src_class_init(KestraneHTTPSrcClass* klass) {
    auto* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = httpsource::setProperty;
    objectClass->get_property = httpsource::getProperty;
    objectClass->finalize = httpsource::finalize;
    g_object_class_install_property(
        objectClass, httpsource::kPropertyLocation,
        g_param_spec_string("location", "Location", "The http or https address to read", nullptr,
                            static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    g_object_class_install_property(
        objectClass, httpsource::kPropertyCurrentLevelBytes,
        g_param_spec_uint64("current-level-bytes", "Current level (bytes)",
                            "Bytes read from the network and not yet handed to the pipeline", 0, G_MAXUINT64, 0,
                            static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
    auto* elementClass = GST_ELEMENT_CLASS(klass);
    gst_element_class_add_static_pad_template(elementClass, &httpsource::sourceTemplate);
    gst_element_class_set_static_metadata(elementClass, "HTTP source", "Source/Network",
                                          "Reads an http or https address through the app's network thread",
                                          "Kestrane");
    auto* baseClass = GST_BASE_SRC_CLASS(klass);
    baseClass->start = httpsource::sourceStart;
    baseClass->stop = httpsource::sourceStop;
    baseClass->unlock = httpsource::sourceUnlock;
    baseClass->unlock_stop = httpsource::sourceUnlockStop;
    baseClass->is_seekable = httpsource::sourceIsSeekable;
    baseClass->get_size = httpsource::sourceGetSize;
    baseClass->query = httpsource::sourceQuery;
    baseClass->create = httpsource::sourceCreate;
    platform::publishToStreamingThreads(&elementSetUp);
}

namespace platform {

void registerHTTPMediaSource() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_element_register(nullptr, "kestranehttpsrc", GST_RANK_PRIMARY + 100, kestrane_http_src_get_type());
    });
}

} // namespace platform
