#include "platform/web/WebEngine.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "platform/web/EngineStorage.h"
#include "platform/web/NetworkProcessWatch.h"
#include "platform/web/PageDownloads.h"
#include "platform/web/PageRequests.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <utility>
#include <gtk/gtk.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <webkit2/webkit2.h>

#ifndef KESTRANE_WEB_EXTENSION_DIR
#define KESTRANE_WEB_EXTENSION_DIR ""
#endif

namespace platform {

namespace {

// Runs a block on the main thread through the GLib main context (which the
// main run loop pumps), from any thread.
// Never runs the block before returning, even on the main thread.
void invokeOnMain(std::function<void()> block) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(block)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

// EMFILE or ENFILE when this process can open no file descriptor now, else 0.
int descriptorShortage() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return 0;
    }
    return errno == EMFILE || errno == ENFILE ? errno : 0;
}

// Connects the toolkit to the display named in the environment. A display
// server that resets when its last client leaves drops a connection being
// opened at that moment, and the next attempt is served: a failed attempt is
// made again a few times, unless no file descriptor is left for it (then
// `descriptorError` says why).
bool openDisplay(int& descriptorError) {
    constexpr int kAttempts = 3;
    constexpr auto kPause = std::chrono::milliseconds(50);
    for (int attempt = 1;; ++attempt) {
        if (gtk_init_check(nullptr, nullptr)) return true;
        descriptorError = descriptorShortage();
        if (descriptorError || attempt == kAttempts) return false;
        std::this_thread::sleep_for(kPause);
    }
}

std::string queryParameter(const char* uri, const char* name) {
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_QUERY, nullptr);
    if (!parsed) return {};
    std::string result;
    if (const char* query = g_uri_get_query(parsed)) {
        GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
        if (params) {
            if (auto* value = static_cast<const char*>(g_hash_table_lookup(params, name))) result = value;
            g_hash_table_unref(params);
        }
    }
    g_uri_unref(parsed);
    return result;
}

// The most of a request body (a page's POST or PUT) taken from the engine:
// what a page may send along with a sub-resource request (a form, a report),
// with room; a page that sends more fails that request.
constexpr std::size_t kMaxSubresourceRequestBody = 16 * 1024 * 1024;

// The request's body, or nullopt when it is longer than the bound.
std::optional<Data> readRequestBody(GInputStream* stream) {
    Data data;
    guint8 buffer[16384];
    while (true) {
        gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        if (data.size() + static_cast<std::size_t>(n) > kMaxSubresourceRequestBody) return std::nullopt;
        data.insert(data.end(), buffer, buffer + n);
    }
    return data;
}

void finishWithError(WebKitURISchemeRequest* request, const Error& error) {
    GError* gerror = g_error_new_literal(g_quark_from_string(error.domain.c_str()), static_cast<gint>(error.code),
                                         error.localizedDescription().c_str());
    webkit_uri_scheme_request_finish_error(request, gerror);
    g_error_free(gerror);
}

// What the sub-resource loads hold: the loads under way, and the most bytes
// one of them held (delivered to it, not yet read by the engine).
std::set<const void*>& liveSubresourceLoads() {
    static auto* loads = new std::set<const void*>();
    return *loads;
}
std::int64_t endedSubresourceLoadsPeak = 0;
std::uint64_t servedSubresourceBytes = 0;

// The engine reads a body as fast as it is given, and sends each
// piece to the page's web process without waiting for it: a page process
// slower than the network would have the pieces pile up in this process, on
// their way. So the body goes to the engine in steps of kPaceStep bytes, each
// followed by a message to the page (one no handler takes: the page's process
// answers it, at once, after every piece sent before it), and no more than
// kStepsUnanswered steps go unanswered.
constexpr std::size_t kPaceStep = 256 * 1024;
constexpr int kStepsUnanswered = 2;
constexpr const char* kPaceMessage = "kestrane-subresource-step";

// The most bytes one read of the body answers. The engine asks for 8 KiB a
// read and sends each answer to the page's process as a message of its own;
// a message longer than 4 KiB travels in a shared-memory file made, mapped
// and unmapped for it in both processes (each unmapping interrupts every CPU
// the process runs on), which took two thirds of this process's CPU for the
// transfer. An answer that leaves room for the message's own fields goes
// through the socket as it is (bench/subresource_bench).
constexpr gsize kEnginePiece = 4096 - 128;

// The most reads answered in one turn of the main loop; the rest in the next
// turn (a quarter of a megabyte a turn).
constexpr int kReadsPerTurn = 64;

// The answer to one read of a sub-resource's stream, handed to the engine's
// callback at once (a GTask answered in the turn of the main loop that made
// it waits for the next turn: one turn per 8 KiB). Made in
// KestraneSubresourceStream's file section below.
GAsyncResult* newReadResult(GObject* stream, gpointer userData, gssize bytes, GError* error);

// The loading system's request for a page's sub-resource request (defined
// below); nullopt (and `failure`) for a body past its bound.
std::optional<URLRequest> loadRequestFor(WebKitURISchemeRequest* request, const URLPtr& original, Error* failure);

// One sub-resource load of a UIKit-flavour page, from the loading system to
// the engine; main thread. The engine gets the response head as soon as it
// arrives, with a stream of ours (KestraneSubresourceStream) as its body, and
// reads that stream as the bytes come. What the network delivered and the
// engine has not read yet is held here, within the connection's receive
// window: while the engine (or its page, see kPaceStep) takes the body
// slower than the network brings it, the network waits.
// The engine's request owns the load until it is answered, the stream from
// then on; once neither holds it (the body was read to its end, or the
// engine gave the request up: the page stopped it, went, or its view did),
// the load ends and its connection is cancelled.
class SubresourceLoad final : public URLConnectionDelegate, public std::enable_shared_from_this<SubresourceLoad> {
public:
    SubresourceLoad(WebKitURISchemeRequest* request, URLPtr original, std::string pageOrigin, std::size_t limit)
        : request_(request), original_(std::move(original)), pageOrigin_(std::move(pageOrigin)), limit_(limit) {
        liveSubresourceLoads().insert(this);
        g_weak_ref_init(&view_, webkit_uri_scheme_request_get_web_view(request));
    }
    ~SubresourceLoad() override {
        if (connection_) connection_->cancel();
        endedSubresourceLoadsPeak = std::max(endedSubresourceLoadsPeak, heldPeak());
        if (pending_) {  // never the case while the engine waits: its read holds the stream, which holds this load
            forgetCancelHandler(pending_->cancellable);
            if (pending_->cancellable) g_object_unref(pending_->cancellable);
            g_object_unref(pending_->stream);
        }
        g_weak_ref_clear(&view_);
        liveSubresourceLoads().erase(this);
    }

    // Hands the request to the loading system (a waiting one once its turn
    // has come: what it sends is read from the engine's request only now).
    void start() {
        if (!request_ || failure_) return;
        Error failure;
        std::optional<URLRequest> loadRequest = loadRequestFor(request_, original_, &failure);
        if (!loadRequest) {
            fail(failure);
            return;
        }
        const auto& loader = WebEngine::shared().subresourceLoader();
        if (loader) connection_ = loader(*loadRequest, shared_from_this());
        if (!connection_) fail(makeURLError(URLErrorUnsupportedURL, original_, "no loading system attached"));
    }
    // The page's bounds refused the request: it fails at once.
    void refuse(const Error& error) { fail(error); }
    // The request's place among its page's (PageRequests), held until the load ends.
    void holdPlace(PageRequests::Ticket ticket) { place_ = std::move(ticket); }
    std::int64_t heldPeak() const { return static_cast<std::int64_t>(bufferedPeak_); }

    void connectionDidReceiveResponse(const URLConnectionPtr&, const URLResponsePtr& response) override;
    // The bytes are kept as they came (taken, not copied) until the engine reads them.
    void connectionDidReceiveOwnedData(const URLConnectionPtr& connection, Data&& data) override {
        if (!answered_ || closed_ || failure_) {
            connection->releaseReceivedBytes(data.size());
            return;
        }
        received_ += data.size();
        if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_))) {
            countPageDownload(view, data.size());
            if (PageRequests* page = PageRequests::of(view)) page->addBytes(data.size());
            g_object_unref(view);
        }
        if (received_ > limit_) {
            tooLarge();
            return;
        }
        buffered_ += data.size();
        bufferedPeak_ = std::max(bufferedPeak_, buffered_);
        chunks_.push_back(std::move(data));
        serveReads();
    }
    void connectionDidFinishLoading(const URLConnectionPtr&) override {
        ended_ = true;
        if (!answered_) fail(makeURLError(URLErrorBadServerResponse, original_, "No response came."));
        else serveReads();
    }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error& error) override { fail(error); }

    // The stream's side: the engine asks for the next piece of the body and
    // waits for `callback`. The answer comes from this load's own turn of the
    // main loop (never inside this call), at once when the body is readable,
    // else when it becomes so; answering it, the engine asks for the next
    // piece, which the same turn answers while there is body to give (up to
    // kReadsPerTurn). A read the engine cancels ends the load.
    void read(GObject* stream, void* buffer, gsize count, GCancellable* cancellable, GAsyncReadyCallback callback,
              gpointer data) {
        pending_ = PendingRead{G_OBJECT(g_object_ref(stream)), buffer, count, callback, data,
                               cancellable ? G_CANCELLABLE(g_object_ref(cancellable)) : nullptr};
        if (cancellable && !g_cancellable_is_cancelled(cancellable)) {
            cancelHandler_ = g_cancellable_connect(
                cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
                    if (auto load = static_cast<std::weak_ptr<SubresourceLoad>*>(data)->lock()) load->readCancelled();
                }),
                new std::weak_ptr<SubresourceLoad>(weak_from_this()),
                [](gpointer data) { delete static_cast<std::weak_ptr<SubresourceLoad>*>(data); });
        }
        if (!serving_ && answerable()) serveReadsInATurn();
    }
    // A read that does not wait: what is there, or G_IO_ERROR_WOULD_BLOCK.
    gssize readNow(void* buffer, gsize count, GError** error) {
        if (buffered_ > 0 && stepsUnanswered_ < kStepsUnanswered) return take(buffer, count);
        if (failure_) {
            g_set_error_literal(error, g_quark_from_string(failure_->domain.c_str()), failure_->code,
                                failure_->localizedDescription().c_str());
            return -1;
        }
        if (ended_ && buffered_ == 0) return 0;
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK, "The body has not come yet.");
        return -1;
    }
    // The engine is done with the body (it closed or dropped the stream).
    void close() {
        closed_ = true;
        chunks_.clear();
        buffered_ = 0;
        if (connection_) connection_->cancel();
    }

private:
    bool readable() const {
        return (buffered_ > 0 && stepsUnanswered_ < kStepsUnanswered) || failure_ || (ended_ && buffered_ == 0) || closed_;
    }
    // A read waits that can be answered now.
    bool answerable() const {
        return pending_ && (readable() || (pending_->cancellable && g_cancellable_is_cancelled(pending_->cancellable)));
    }

    // Another step of the body went to the engine: the page's process is asked to answer once it has it.
    void stepTaken() {
        auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&view_));
        if (!view) return;  // no page to wait for (the load ends with it)
        ++stepsUnanswered_;
        webkit_web_view_send_message_to_page(
            view, webkit_user_message_new(kPaceMessage, nullptr), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::weak_ptr<SubresourceLoad>> load(static_cast<std::weak_ptr<SubresourceLoad>*>(data));
                GError* error = nullptr;  // unhandled, as asked; or the page went
                if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error))
                    g_object_unref(reply);
                if (error) g_error_free(error);
                if (auto alive = load->lock()) alive->stepAnswered();
            },
            new std::weak_ptr<SubresourceLoad>(weak_from_this()));
        g_object_unref(view);
    }
    void stepAnswered() {
        --stepsUnanswered_;
        serveReads();
    }

    gssize take(void* buffer, gsize count) {
        count = std::min<gsize>(count, kEnginePiece);
        std::size_t copied = 0;
        auto* out = static_cast<std::uint8_t*>(buffer);
        while (copied < count && !chunks_.empty()) {
            Data& front = chunks_.front();
            const std::size_t n = std::min<std::size_t>(count - copied, front.size() - offset_);
            std::memcpy(out + copied, front.data() + offset_, n);
            copied += n;
            offset_ += n;
            if (offset_ == front.size()) {
                chunks_.pop_front();
                offset_ = 0;
            }
        }
        buffered_ -= copied;
        servedSubresourceBytes += copied;
        connection_->releaseReceivedBytes(copied);
        if ((sinceStep_ += copied) >= kPaceStep) {
            sinceStep_ = 0;
            stepTaken();
        }
        return static_cast<gssize>(copied);
    }

    // Answers the waiting reads while the body is readable, up to
    // kReadsPerTurn; the engine's callback asks for the next piece each time.
    // Runs from a turn of the main loop of its own or from the connection's
    // deliveries, never inside the engine's read call.
    void serveReads() {
        if (serving_) return;  // an answer's callback asked again: the loop below takes it
        const auto keep = shared_from_this();  // the engine may let the stream go in a callback
        serving_ = true;
        for (int answered = 0; answerable(); ++answered) {
            if (answered == kReadsPerTurn) {
                serveReadsInATurn();
                break;
            }
            answerPending();
        }
        serving_ = false;
    }

    // Serves the waiting reads in a turn of the main loop of their own.
    void serveReadsInATurn() {
        if (turnScheduled_) return;
        turnScheduled_ = true;
        invokeOnMain([weak = weak_from_this()] {
            if (auto load = weak.lock()) {
                load->turnScheduled_ = false;
                load->serveReads();
            }
        });
    }

    void answerPending() {
        PendingRead read = *std::exchange(pending_, std::nullopt);
        forgetCancelHandler(read.cancellable);
        gssize bytes = 0;
        GError* error = nullptr;
        if (read.cancellable && g_cancellable_is_cancelled(read.cancellable)) {
            g_cancellable_set_error_if_cancelled(read.cancellable, &error);
        } else if (buffered_ > 0) {
            bytes = take(read.buffer, read.count);
        } else if (failure_) {
            error = g_error_new(g_quark_from_string(failure_->domain.c_str()), failure_->code, "%s",
                                failure_->localizedDescription().c_str());
        } else if (closed_) {
            error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "The body was closed.");
        }
        GAsyncResult* result = newReadResult(read.stream, read.data, error ? -1 : bytes, error);
        read.callback(read.stream, result, read.data);
        g_object_unref(result);
        g_object_unref(read.stream);
        if (read.cancellable) g_object_unref(read.cancellable);
    }

    // Called in the engine's cancellation (no disconnecting there, and no
    // answer: the engine hears of its cancelled read in a turn of its own).
    void readCancelled() {
        cancelHandler_ = 0;
        close();
        serveReadsInATurn();
    }

    void forgetCancelHandler(GCancellable* cancellable) {
        if (cancellable && cancelHandler_) g_cancellable_disconnect(cancellable, cancelHandler_);
        cancelHandler_ = 0;
    }

    void fail(const Error& error) {
        if (failure_) return;
        failure_ = error;
        chunks_.clear();
        buffered_ = 0;
        if (connection_) connection_->cancel();
        if (!answered_) {
            answered_ = true;
            if (WebKitURISchemeRequest* request = std::exchange(request_, nullptr)) finishWithError(request, error);
            return;
        }
        serveReads();
    }

    void tooLarge() {
        fail(makeURLError(URLErrorDataLengthExceedsMaximum, original_,
                          "The body is larger than " + std::to_string(limit_) + " bytes."));
    }

    WebKitURISchemeRequest* request_;  // until answered (the engine's; it owns this load meanwhile)
    PageRequests::Ticket place_;
    URLPtr original_;
    std::string pageOrigin_;
    std::size_t limit_;
    URLConnectionPtr connection_;
    bool answered_ = false;
    bool ended_ = false;
    bool closed_ = false;
    std::optional<Error> failure_;
    std::uint64_t received_ = 0;
    std::deque<Data> chunks_;
    std::size_t offset_ = 0;  // into the first chunk
    std::size_t buffered_ = 0;
    std::size_t bufferedPeak_ = 0;  // the most buffered_ was
    // The engine's read waiting for its answer (it asks for one at a time).
    struct PendingRead {
        GObject* stream;
        void* buffer;
        gsize count;
        GAsyncReadyCallback callback;
        gpointer data;
        GCancellable* cancellable;
    };
    std::optional<PendingRead> pending_;
    gulong cancelHandler_ = 0;  // on the pending read's cancellable
    bool serving_ = false;
    bool turnScheduled_ = false;
    GWeakRef view_;  // the page's view, for the steps
    std::size_t sinceStep_ = 0;
    int stepsUnanswered_ = 0;
};

} // namespace
} // namespace platform

// The body of an answered sub-resource request, as the engine reads it.
struct KestraneSubresourceStream {
    GInputStream parent;
    std::shared_ptr<platform::SubresourceLoad>* load;
};
struct KestraneSubresourceStreamClass {
    GInputStreamClass parent;
};
G_DEFINE_TYPE(KestraneSubresourceStream, kestrane_subresource_stream, G_TYPE_INPUT_STREAM)

// The answer to one read of that stream (see platform::newReadResult).
struct KestraneSubresourceRead {
    GObject parent;
    GObject* stream;
    gpointer userData;
    gssize bytes;
    GError* error;
};
struct KestraneSubresourceReadClass {
    GObjectClass parent;
};
static void kestrane_subresource_read_result_init(GAsyncResultIface* iface) {
    iface->get_user_data = [](GAsyncResult* result) -> gpointer {
        return reinterpret_cast<KestraneSubresourceRead*>(result)->userData;
    };
    iface->get_source_object = [](GAsyncResult* result) -> GObject* {
        return G_OBJECT(g_object_ref(reinterpret_cast<KestraneSubresourceRead*>(result)->stream));
    };
    iface->is_tagged = [](GAsyncResult*, gpointer) -> gboolean { return FALSE; };
}
G_DEFINE_TYPE_WITH_CODE(KestraneSubresourceRead, kestrane_subresource_read, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_ASYNC_RESULT, kestrane_subresource_read_result_init))
static void kestrane_subresource_read_init(KestraneSubresourceRead*) {}
static void kestrane_subresource_read_class_init(KestraneSubresourceReadClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
        auto* self = reinterpret_cast<KestraneSubresourceRead*>(object);
        g_clear_object(&self->stream);
        g_clear_error(&self->error);
        G_OBJECT_CLASS(kestrane_subresource_read_parent_class)->finalize(object);
    };
}

namespace platform {
namespace {
GAsyncResult* newReadResult(GObject* stream, gpointer userData, gssize bytes, GError* error) {
    auto* result = static_cast<KestraneSubresourceRead*>(g_object_new(kestrane_subresource_read_get_type(), nullptr));
    result->stream = G_OBJECT(g_object_ref(stream));
    result->userData = userData;
    result->bytes = bytes;
    result->error = error;
    return G_ASYNC_RESULT(result);
}
} // namespace
} // namespace platform

namespace {

platform::SubresourceLoad* loadOf(gpointer stream) {
    auto* self = reinterpret_cast<KestraneSubresourceStream*>(stream);
    return self->load ? self->load->get() : nullptr;
}

} // namespace

static void kestrane_subresource_stream_init(KestraneSubresourceStream* self) { self->load = nullptr; }

static void kestrane_subresource_stream_class_init(KestraneSubresourceStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
        auto* self = reinterpret_cast<KestraneSubresourceStream*>(object);
        if (self->load) (*self->load)->close();
        delete std::exchange(self->load, nullptr);
        G_OBJECT_CLASS(kestrane_subresource_stream_parent_class)->finalize(object);
    };
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = [](GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) -> gssize {
        platform::SubresourceLoad* load = loadOf(stream);
        return load ? load->readNow(buffer, count, error) : 0;
    };
    input->read_async = [](GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
        if (platform::SubresourceLoad* load = loadOf(stream)) {
            load->read(G_OBJECT(stream), buffer, count, cancellable, callback, data);
            return;
        }
        GTask* task = g_task_new(stream, cancellable, callback, data);
        g_task_return_int(task, 0);
        g_object_unref(task);
    };
    input->read_finish = [](GInputStream*, GAsyncResult* result, GError** error) -> gssize {
        if (G_IS_TASK(result)) return g_task_propagate_int(G_TASK(result), error);
        auto* read = reinterpret_cast<KestraneSubresourceRead*>(result);
        if (read->error) {
            g_propagate_error(error, std::exchange(read->error, nullptr));
            return -1;
        }
        return read->bytes;
    };
    input->close_fn = [](GInputStream* stream, GCancellable*, GError**) -> gboolean {
        if (platform::SubresourceLoad* load = loadOf(stream)) load->close();
        return TRUE;
    };
    // Closed where asked (the default would close on a worker thread).
    input->close_async = [](GInputStream* stream, int, GCancellable* cancellable, GAsyncReadyCallback callback,
                            gpointer data) {
        if (platform::SubresourceLoad* load = loadOf(stream)) load->close();
        GTask* task = g_task_new(stream, cancellable, callback, data);
        g_task_return_boolean(task, TRUE);
        g_object_unref(task);
    };
    input->close_finish = [](GInputStream*, GAsyncResult* result, GError** error) -> gboolean {
        return g_task_propagate_boolean(G_TASK(result), error);
    };
}

namespace platform {
namespace {

void SubresourceLoad::connectionDidReceiveResponse(const URLConnectionPtr&, const URLResponsePtr& response) {
    if (answered_) {
        // A second head restarts the body, which the engine, reading the first, cannot follow.
        if (!failure_) fail(makeURLError(URLErrorBadServerResponse, original_, "The response started over."));
        return;
    }
    auto http = std::dynamic_pointer_cast<const HTTPURLResponse>(response);
    const bool encoded = http && http->valueForHTTPHeaderField("Content-Encoding").has_value();
    if (response->expectedContentLength() > static_cast<std::int64_t>(limit_) && !encoded) {
        tooLarge();
        return;
    }
    auto* stream = static_cast<KestraneSubresourceStream*>(g_object_new(kestrane_subresource_stream_get_type(), nullptr));
    stream->load = new std::shared_ptr<SubresourceLoad>(shared_from_this());
    // The length describes the body handed over only when it came as it is.
    const gint64 length = encoded ? -1 : std::max<gint64>(-1, response->expectedContentLength());
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), length);
    g_object_unref(stream);
    if (!response->MIMEType().empty()) webkit_uri_scheme_response_set_content_type(answer, response->MIMEType().c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (http) {
        webkit_uri_scheme_response_set_status(answer, static_cast<guint>(http->statusCode()), nullptr);
        for (const auto& [name, value] : http->allHeaderFields()) {
            // Lengths and encodings describe the wire, not the decoded body handed over here.
            if (headerNameEquals(name, "Content-Length") || headerNameEquals(name, "Content-Encoding") ||
                headerNameEquals(name, "Transfer-Encoding"))
                continue;
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
    }
    // Seen from the engine every sub-resource is now cross-origin. A
    // request to the page's own origin was same-origin before the
    // detour, so it is allowed for that origin only; any other keeps
    // the server's own cross-origin answer.
    if (!pageOrigin_.empty() && original_->scheme() && original_->host()) {
        std::string originalOrigin = *original_->scheme() + "://" + *original_->host();
        GUri* parsed = g_uri_parse(original_->absoluteString().c_str(), G_URI_FLAGS_NONE, nullptr);
        if (parsed && g_uri_get_port(parsed) > 0) originalOrigin += ":" + std::to_string(g_uri_get_port(parsed));
        if (parsed) g_uri_unref(parsed);
        if (originalOrigin == pageOrigin_) {
            soup_message_headers_replace(headers, "Access-Control-Allow-Origin", pageOrigin_.c_str());
            soup_message_headers_replace(headers, "Access-Control-Allow-Credentials", "true");
        }
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes ownership
    answered_ = true;
    webkit_uri_scheme_request_finish_with_response(std::exchange(request_, nullptr), answer);
    g_object_unref(answer);
}

// The loading system's request for a sub-resource request of a page: the
// page's URL travels in the query of the private scheme's URL; method,
// headers and body come with the scheme request itself. nullopt (and
// `failure`) for a body past its bound.
std::optional<URLRequest> loadRequestFor(WebKitURISchemeRequest* request, const URLPtr& original, Error* failure) {
    URLRequest loadRequest(original);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) loadRequest.setHTTPMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter iter;
        soup_message_headers_iter_init(&iter, headers);
        const char* name;
        const char* value;
        while (soup_message_headers_iter_next(&iter, &name, &value)) {
            // The engine's Origin names the private scheme's view of the page;
            // the loading system works with the real URLs only.
            if (g_ascii_strcasecmp(name, "Origin") == 0) continue;
            loadRequest.addValueForHTTPHeaderField(value, name);
        }
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        std::optional<Data> data = readRequestBody(body);
        g_object_unref(body);
        if (!data) {
            *failure = makeURLError(URLErrorDataLengthExceedsMaximum, original,
                                    "The request body is larger than " + std::to_string(kMaxSubresourceRequestBody) +
                                        " bytes.");
            return std::nullopt;
        }
        if (!data->empty()) loadRequest.setHTTPBody(std::move(*data));
    }
    loadRequest.setMainDocumentURL(URL::create(queryParameter(webkit_uri_scheme_request_get_uri(request), "main")));
    return loadRequest;
}

// Answers a sub-resource request of a UIKit-flavour page (the original URL
// travels in the query of the private scheme's URL), within its page's
// bounds (PageRequests).
void serveSubresource(WebKitURISchemeRequest* request, gpointer) {
    URLPtr original = URL::create(queryParameter(webkit_uri_scheme_request_get_uri(request), "url"));
    if (!original || !original->scheme()) {
        finishWithError(request, makeURLError(URLErrorBadURL, nullptr));
        return;
    }
    std::string pageOrigin;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request))
        if (const char* origin = soup_message_headers_get_one(headers, "Origin")) pageOrigin = origin;
    auto load = std::make_shared<SubresourceLoad>(request, original, pageOrigin, WebEngine::shared().subresourceBodyLimit());
    // The request owns the load until it is answered: the engine lets the
    // request go when it gives it up, which ends the load.
    g_object_set_data_full(G_OBJECT(request), "kestrane-subresource-load", new std::shared_ptr<SubresourceLoad>(load),
                           [](gpointer data) { delete static_cast<std::shared_ptr<SubresourceLoad>*>(data); });
    PageRequests* page = PageRequests::of(webkit_uri_scheme_request_get_web_view(request));
    if (!page) {
        load->start();
        return;
    }
    bool tooMany = false;
    PageRequests::Ticket place = page->take(
        [weak = std::weak_ptr<SubresourceLoad>(load)] {
            if (auto waited = weak.lock()) waited->start();
        },
        &tooMany);
    if (!place) {
        load->refuse(makeURLError(URLErrorResourceUnavailable, original,
                                  tooMany ? "insufficient resources: the page has " +
                                                std::to_string(PageRequests::kUnderWay + PageRequests::kWaiting) +
                                                " requests under way and waiting"
                                          : "the page's requests are over its allowance"));
        return;
    }
    load->holdPlace(std::move(place));
}

} // namespace

WebEngine& WebEngine::shared() {
    static WebEngine* engine = new WebEngine();
    return *engine;
}

bool WebEngine::hasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

std::string WebEngine::extensionDirectory() {
    if (const char* dir = std::getenv("KESTRANE_WEB_EXTENSION_DIR"); dir && *dir) return dir;
    return KESTRANE_WEB_EXTENSION_DIR;
}

bool WebEngine::start(Error* error) {
    if (running_) return true;
    if (!RunLoop::isMainThread()) {
        setError(error, Error::withDescription(kWebEngineErrorDomain, WebEngineErrorNotMainThread,
                                               "The web engine runs on the main thread only."));
        return false;
    }
    int descriptorError = 0;
    if (!hasDisplay() || !openDisplay(descriptorError)) {
        // A display named in the environment cannot be reached either by a
        // process that has no file descriptor left for the connection; the
        // start is tried again with the next web view.
        if (descriptorError) {
            setError(error, Error::withDescription(kWebEngineErrorDomain, WebEngineErrorNoDisplay,
                                                   std::string("Web views need a display, and the display could not be "
                                                               "opened: no file descriptor is left (") +
                                                       std::strerror(descriptorError) + ")."));
            return false;
        }
        setError(error, Error::withDescription(
                            kWebEngineErrorDomain, WebEngineErrorNoDisplay,
                            "Web views need a display: no X or Wayland display could be opened (run under xvfb-run)."));
        return false;
    }
    RunLoop::main().attachGLibMainContext();
    // Before any context starts a network process.
    WebKitMemoryPressureSettings* network = memoryPressureSettings(kNetworkProcessMemoryLimitMiB, kNetworkProcessKillThreshold);
    webkit_website_data_manager_set_memory_pressure_settings(network);
    webkit_memory_pressure_settings_free(network);
    // The engine's own check of that ceiling lags a process that grows fast.
    NetworkProcessWatch::shared().start();
    if (!subresourceLoader_) {
        // The URL loading system, with its registered URL protocols.
        subresourceLoader_ = [](const URLRequest& request, const std::shared_ptr<URLConnectionDelegate>& delegate) {
            auto connection = URLConnection::create(request, delegate, false);
            connection->setDelegateQueue(OperationQueue::main());
            connection->setReceiveWindow(kSubresourceWindowHighMark, kSubresourceWindowLowMark);
            connection->start();
            return connection;
        };
    }
    running_ = true;
    return true;
}

WebKitMemoryPressureSettings* WebEngine::memoryPressureSettings(unsigned limitMiB, double killThreshold) {
    // The engine frees its caches from half the limit on, and harder from
    // three quarters; it looks every second (its default, 30 s, lets a page
    // that allocates fast pass the limit many times over before anyone looks).
    // It reads the memory afresh every other second only, and no poll makes
    // that faster than once a second: see kDefaultWebProcessMemoryLimitMiB
    // for why, and for the platform's own watch of the processes of ads.
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limitMiB);
    // In this order: each threshold must stay below the next one up.
    webkit_memory_pressure_settings_set_kill_threshold(settings, killThreshold);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.75);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(settings, 1.0);
    return settings;
}

WebKitWebContext* WebEngine::makeContext(bool interceptSubresources) {
    // What the context's pages store, bounded per origin and in all (EngineStorage).
    WebKitWebsiteDataManager* data = EngineStorage::makeDataManager(interceptSubresources ? "subresource" : "shared");
    // Each web process gets a memory ceiling: one past it is ended.
    WebKitMemoryPressureSettings* pressure = memoryPressureSettings(webProcessMemoryLimitMiB_, 1.0);
    // Cross-site navigations stay in their view's process, so the views of the
    // context keep sharing one.
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "process-swap-on-cross-site-navigation-enabled", FALSE,
        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // Pages never download into the user's folders: a download the engine
    // starts (a link with a "download" attribute) is stopped before it writes.
    g_signal_connect(context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                         webkit_download_cancel(download);
                     }),
                     nullptr);
    // Every web process loads the extension: its pages tell their process's
    // id; in the processes of the views whose sub-resources go through the
    // loading system (`interceptSubresources`), it also sends those requests here.
    g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* ctx, gpointer scheme) {
                         std::string dir = WebEngine::extensionDirectory();
                         webkit_web_context_set_web_extensions_directory(ctx, dir.c_str());
                         webkit_web_context_set_web_extensions_initialization_user_data(
                             ctx, g_variant_new_string(static_cast<const char*>(scheme)));
                     }),
                     const_cast<char*>(interceptSubresources ? kWebSubresourceScheme : ""));
    if (interceptSubresources) {
        webkit_web_context_register_uri_scheme(context, kWebSubresourceScheme, serveSubresource, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kWebSubresourceScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kWebSubresourceScheme);
    }
    return context;
}

// Each context is made on first use: making one starts a network process
// of the engine's, which a process that never shows that kind of view
// would pay for at every start.
WebKitWebContext* WebEngine::sharedContext() {
    if (!sharedContext_ && running_) sharedContext_ = makeContext(false);
    return sharedContext_;
}

WebKitWebContext* WebEngine::subresourceContext() {
    if (!subresourceContext_ && running_) subresourceContext_ = makeContext(true);
    return subresourceContext_;
}

namespace {

void relatedProcessEnded(_WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    WebEngine::shared().retireRelatedView(webkit_web_view_get_context(view));
}

} // namespace

_WebKitWebView*& WebEngine::relatedSlot(WebKitWebContext* context) {
    return context == subresourceContext_ ? subresourceRelated_ : sharedRelated_;
}

_WebKitWebView* WebEngine::relatedViewFor(WebKitWebContext* context) {
    _WebKitWebView*& slot = relatedSlot(context);
    if (!slot) {
        (context == subresourceContext_ ? subresourceRelatedSerial_ : sharedRelatedSerial_) = ++relatedSerial_;
        slot = static_cast<_WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
        g_object_ref_sink(slot);
        // The process ended (crashed, or ended for not answering): its
        // successor is made for the next view.
        g_signal_connect(slot, "web-process-terminated", G_CALLBACK(relatedProcessEnded), nullptr);
        giveLocalFiles(slot, relatedViewSerial(context));
    }
    return slot;
}

void WebEngine::giveLocalFiles(_WebKitWebView* view, std::uint64_t process) {
    static_assert(sizeof(gsize) >= sizeof(std::uint64_t), "a process's serial number travels as signal data");
    localFilesWaits_[process];
    // The engine takes the base directory as given before it sends the page
    // to the process: the page's start, or its failure, tells that it has.
    gpointer data = GSIZE_TO_POINTER(static_cast<gsize>(process));
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](_WebKitWebView* view, WebKitLoadEvent, gpointer data) {
                         WebEngine::shared().localFilesSettled(view, data);
                     }),
                     data);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](_WebKitWebView* view, WebKitLoadEvent, char*, GError*, gpointer data) -> gboolean {
                         WebEngine::shared().localFilesSettled(view, data);
                         return TRUE;
                     }),
                     data);
    webkit_web_view_load_html(view, "", "file:///");
}

void WebEngine::localFilesSettled(_WebKitWebView* view, gpointer process) {
    g_signal_handlers_disconnect_by_data(view, process);
    localFilesSettled(static_cast<std::uint64_t>(GPOINTER_TO_SIZE(process)));
}

void WebEngine::localFilesSettled(std::uint64_t process) {
    auto found = localFilesWaits_.find(process);
    if (found == localFilesWaits_.end()) return;
    std::vector<std::function<void()>> waiting = std::move(found->second);
    localFilesWaits_.erase(found);
    for (auto& block : waiting) invokeOnMain(std::move(block));
}

void WebEngine::afterLocalFilesGiven(std::uint64_t process, std::function<void()> block) {
    if (localFilesGiven(process)) {
        block();
        return;
    }
    localFilesWaits_[process].push_back(std::move(block));
    // An own process starts with the first load that waits for it.
    if (auto notAsked = localFilesNotAsked_.find(process); notAsked != localFilesNotAsked_.end()) {
        _WebKitWebView* view = notAsked->second;
        localFilesNotAsked_.erase(notAsked);
        giveLocalFiles(view, process);
    }
}

void WebEngine::afterFirstLoadTurn(std::uint64_t process, std::function<bool(std::uint64_t turn)> block) {
    if (firstLoadsSettled(process)) {
        block(0);
        return;
    }
    FirstLoads& loads = firstLoads_[process];
    loads.waiting.push_back(std::move(block));
    if (!loads.turn) passFirstLoadTurn(process);
}

bool WebEngine::holdsFirstLoadTurn(std::uint64_t process, std::uint64_t turn) const {
    auto found = firstLoads_.find(process);
    return turn && found != firstLoads_.end() && found->second.turn == turn;
}

bool WebEngine::firstLoadUnderWay(std::uint64_t process) const {
    auto found = firstLoads_.find(process);
    return found != firstLoads_.end() && found->second.turn != 0;
}

void WebEngine::firstLoadCommitted(std::uint64_t process) { settleFirstLoads(process); }

void WebEngine::settleFirstLoads(std::uint64_t process) {
    settledProcesses_.insert(process);
    auto found = firstLoads_.find(process);
    if (found == firstLoads_.end()) return;
    if (found->second.bound) g_source_remove(found->second.bound);
    std::vector<std::function<bool(std::uint64_t)>> waiting = std::move(found->second.waiting);
    firstLoads_.erase(found);
    for (auto& block : waiting) invokeOnMain([block = std::move(block)] { block(0); });
}

void WebEngine::firstLoadEnded(std::uint64_t process, std::uint64_t turn) {
    // From the main loop: the load's end may be reported inside the engine's own signal.
    invokeOnMain([this, process, turn] {
        if (holdsFirstLoadTurn(process, turn)) passFirstLoadTurn(process);
    });
}

void WebEngine::passFirstLoadTurn(std::uint64_t process) {
    for (;;) {
        auto found = firstLoads_.find(process);
        if (found == firstLoads_.end()) return;
        FirstLoads& loads = found->second;
        if (loads.bound) g_source_remove(loads.bound);
        loads.bound = 0;
        loads.turn = 0;
        if (loads.waiting.empty()) {
            firstLoads_.erase(found);
            return;
        }
        // The next waiting load that still wants to go takes the turn.
        std::function<bool(std::uint64_t)> next = std::move(loads.waiting.front());
        loads.waiting.erase(loads.waiting.begin());
        const std::uint64_t turn = loads.turn = ++firstLoadTurns_;
        if (next(turn)) {
            if (holdsFirstLoadTurn(process, turn)) boundFirstLoadTurn(process, turn);
            return;
        }
    }
}

void WebEngine::boundFirstLoadTurn(std::uint64_t process, std::uint64_t turn) {
    // Real time, like the hang check whose grace it takes.
    struct Turn {
        std::uint64_t process;
        std::uint64_t turn;
    };
    const auto grace = std::chrono::duration_cast<std::chrono::milliseconds>(hangGracePeriod_).count();
    firstLoads_[process].bound = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::clamp<long long>(grace, 1, G_MAXUINT)),
        [](gpointer data) -> gboolean {
            const auto* held = static_cast<Turn*>(data);
            WebEngine& engine = WebEngine::shared();
            if (engine.holdsFirstLoadTurn(held->process, held->turn)) {
                engine.firstLoads_[held->process].bound = 0;  // this source ends with this call
                engine.passFirstLoadTurn(held->process);
            }
            return G_SOURCE_REMOVE;
        },
        new Turn{process, turn}, [](gpointer data) { delete static_cast<Turn*>(data); });
}

std::uint64_t WebEngine::relatedViewSerial(WebKitWebContext* context) {
    return context == subresourceContext_ ? subresourceRelatedSerial_ : sharedRelatedSerial_;
}

void WebEngine::retireRelatedView(WebKitWebContext* context) {
    _WebKitWebView*& slot = relatedSlot(context);
    if (!slot) return;
    g_signal_handlers_disconnect_by_func(slot, reinterpret_cast<gpointer>(relatedProcessEnded), nullptr);
    retireHiddenView(std::exchange(slot, nullptr), relatedViewSerial(context));
}

void WebEngine::retireHiddenView(_WebKitWebView* view, std::uint64_t process) {
    // Nothing waits for a process that ended or stopped answering.
    localFilesNotAsked_.erase(process);
    localFilesSettled(process);
    settleFirstLoads(process);
    // The process may name local files only while the hidden view's page
    // lives: the view is kept while views of that process remain.
    if (viewsInProcess_.count(process)) retiredRelated_[process] = view;
    else releaseLater(view);
}

std::uint64_t WebEngine::openOwnProcess(WebKitWebContext* context) {
    const std::uint64_t process = ++relatedSerial_;
    auto* view = static_cast<_WebKitWebView*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    g_object_ref_sink(view);
    ownProcesses_[process] = view;
    localFilesWaits_[process];
    localFilesNotAsked_[process] = view;
    return process;
}

void WebEngine::closeOwnProcess(std::uint64_t process) {
    auto found = ownProcesses_.find(process);
    if (found == ownProcesses_.end()) return;
    _WebKitWebView* view = found->second;
    ownProcesses_.erase(found);
    retireHiddenView(view, process);
}

void WebEngine::releaseLater(_WebKitWebView* view) {
    // From the main loop: this may run inside the view's own signal.
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer view) -> gboolean { g_object_unref(view); return G_SOURCE_REMOVE; }, view,
        nullptr);
}

void WebEngine::viewJoined(std::uint64_t process) { ++viewsInProcess_[process]; }

void WebEngine::viewLeft(std::uint64_t process) {
    auto found = viewsInProcess_.find(process);
    if (found == viewsInProcess_.end() || --found->second > 0) return;
    viewsInProcess_.erase(found);
    if (auto retired = retiredRelated_.find(process); retired != retiredRelated_.end()) {
        releaseLater(retired->second);
        retiredRelated_.erase(retired);
    }
}

std::vector<int> WebEngine::webProcessIdentifiers() {
    // The engine names no process ids: its web processes are found among
    // this process's children by their name.
    std::vector<int> found;
    const int self = static_cast<int>(getpid());
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        int parent = 0;
        rest >> state >> parent;
        if (parent == self && state != 'Z' && line.compare(open + 1, close - open - 1, "WebKitWebProces") == 0)
            found.push_back(static_cast<int>(pid));
    }
    closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

X509* certificateFromGTls(GTlsCertificate* certificate) {
    gchar* pem = nullptr;
    g_object_get(certificate, "certificate-pem", &pem, nullptr);
    if (!pem) return nullptr;
    BIO* bio = BIO_new_mem_buf(pem, -1);
    X509* x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    g_free(pem);
    return x509;
}

} // namespace

namespace {

// Whether `leaf` (with the `chain` its server sent) is vouched for by the extra
// certificates the loading system trusts, for `host`. The extra certificates
// are the only anchors, with the usual checks (validity, chain, host name):
// nothing is trusted that they do not vouch for.
bool vouchedForByExtraTrust(X509* leaf, STACK_OF(X509)* chain, const std::string& host) {
    SSL_CTX* ssl = SSL_CTX_new(TLS_client_method());
    TrustSettings::shared().applyToSSLContext(ssl);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool trusted = false;
    if (X509_STORE_CTX_init(context, SSL_CTX_get_cert_store(ssl), leaf, chain) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        // Every extra certificate is an anchor, a server's own one too: without
        // this, look-alike self-signed certificates (same subject, no key
        // identifiers) are taken for each other's issuer and fail.
        X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
        trusted = X509_verify_cert(context) == 1;
    }
    X509_STORE_CTX_free(context);
    SSL_CTX_free(ssl);
    ERR_clear_error();
    return trusted;
}

// The extra trusted certificates, each with a reference of its own.
std::vector<X509*> extraTrustedCertificates() {
    std::vector<X509*> result;
    SSL_CTX* ssl = SSL_CTX_new(TLS_client_method());
    TrustSettings::shared().applyToSSLContext(ssl);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ssl));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate && X509_up_ref(certificate) == 1) result.push_back(certificate);
    }
    SSL_CTX_free(ssl);
    return result;
}

// The host names and addresses a certificate names: its DNS and IP subject
// alternative names (wildcards cannot be listed), else its common name.
std::vector<std::string> namedHosts(X509* certificate) {
    std::vector<std::string> hosts;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* text = name->d.dNSName;
            std::string host(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)), ASN1_STRING_length(text));
            if (!host.empty() && host.find('*') == std::string::npos) hosts.push_back(host);
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
            int length = ASN1_STRING_length(bytes);
            if (length != 4 && length != 16) continue;
            GInetAddress* address = g_inet_address_new_from_bytes(ASN1_STRING_get0_data(bytes),
                                                                  length == 4 ? G_SOCKET_FAMILY_IPV4 : G_SOCKET_FAMILY_IPV6);
            gchar* text = g_inet_address_to_string(address);
            hosts.push_back(text);
            g_free(text);
            g_object_unref(address);
        }
    }
    if (names) GENERAL_NAMES_free(names);
    if (hosts.empty()) {
        char common[256] = {};
        if (X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common, sizeof common) > 0 &&
            std::strchr(common, '*') == nullptr)
            hosts.push_back(common);
    }
    return hosts;
}

GTlsCertificate* certificateToGTls(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    GTlsCertificate* result = nullptr;
    if (PEM_write_bio_X509(bio, certificate) == 1) {
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        result = g_tls_certificate_new_from_pem(data, length, nullptr);
    }
    BIO_free(bio);
    return result;
}

} // namespace

bool WebEngine::trustCertificateForHost(void* tlsCertificate, const std::string& host, WebKitWebContext* webContext) {
    auto* certificate = static_cast<GTlsCertificate*>(tlsCertificate);
    if (!certificate || host.empty() || TrustSettings::shared().extraCertificateCount() == 0) return false;
    X509* leaf = certificateFromGTls(certificate);
    if (!leaf) return false;
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (GTlsCertificate* issuer = g_tls_certificate_get_issuer(certificate); issuer;
         issuer = g_tls_certificate_get_issuer(issuer))
        if (X509* x509 = certificateFromGTls(issuer)) sk_X509_push(chain, x509);
    bool trusted = vouchedForByExtraTrust(leaf, chain, host);
    sk_X509_pop_free(chain, X509_free);
    X509_free(leaf);
    if (trusted) {
        webkit_web_context_allow_tls_certificate_for_host(webContext, certificate, host.c_str());
        ++allowances_[webContext].sent;
    }
    return trusted;
}

void WebEngine::allowExtraTrustedCertificates(WebKitWebContext* context) {
    std::size_t count = TrustSettings::shared().extraCertificateCount();
    if (!context) return;
    std::size_t& allowed = allowances_[context].extraCertificates;
    if (count == allowed) return;  // certificates are only ever added
    allowed = count;
    for (X509* certificate : extraTrustedCertificates()) {
        GTlsCertificate* engineCertificate = nullptr;
        for (const std::string& host : namedHosts(certificate)) {
            // The same checks as for a certificate a server presents.
            if (!vouchedForByExtraTrust(certificate, nullptr, host)) continue;
            if (!engineCertificate) engineCertificate = certificateToGTls(certificate);
            if (!engineCertificate) break;
            webkit_web_context_allow_tls_certificate_for_host(context, engineCertificate, host.c_str());
            ++allowances_[context].sent;
            // The engine may name an address host with its brackets.
            if (host.find(':') != std::string::npos)
                webkit_web_context_allow_tls_certificate_for_host(context, engineCertificate, ("[" + host + "]").c_str());
        }
        if (engineCertificate) g_object_unref(engineCertificate);
        X509_free(certificate);
    }
}

void WebEngine::networkProcessesChanged() {
    // A network process that ended took the certificate allowances it was
    // given: each context's are sent again with its next load.
    for (auto& [context, allowances] : allowances_) allowances.extraCertificates = 0;
}

bool WebEngine::certificateAllowancesTaken(WebKitWebContext* context) const {
    auto found = allowances_.find(context);
    return found == allowances_.end() || found->second.taken == found->second.sent;
}

void WebEngine::afterCertificateAllowancesTaken(WebKitWebContext* context, std::function<void()> block) {
    // Answered by the network process's reply or, should that not come (a
    // process that ended, say), by the time bound: the load then goes out as
    // before, and a certificate it meets refused is still retried.
    struct Wait {
        std::shared_ptr<WebKitWebContext> context;
        std::uint64_t sent;
        std::function<void()> block;
        void finish() {
            if (auto run = std::exchange(block, nullptr)) run();
        }
    };
    auto wait = std::make_shared<Wait>(Wait{
        std::shared_ptr<WebKitWebContext>(WEBKIT_WEB_CONTEXT(g_object_ref(context)), g_object_unref),
        allowances_[context].sent, std::move(block)});
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_COOKIES, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Wait>> wait(static_cast<std::shared_ptr<Wait>*>(data));
            GError* error = nullptr;
            GList* records = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            // An error comes back the same way, after the allowances, too.
            if (error) g_error_free(error);
            Allowances& allowances = WebEngine::shared().allowances_[(*wait)->context.get()];
            allowances.taken = std::max(allowances.taken, (*wait)->sent);
            (*wait)->finish();
        },
        new std::shared_ptr<Wait>(wait));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kCertificateAllowanceWaitMilliseconds,
        [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<Wait>*>(data))->finish();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Wait>(wait), [](gpointer data) { delete static_cast<std::shared_ptr<Wait>*>(data); });
}

namespace {

struct CertificateProbe {
    std::string host;
    WebKitWebContext* context;
    std::function<void(WebEngine::ServerCertificate)> completion;
    // The certificate the handshake did not accept. The handshake runs on a
    // TLS worker thread and the probe ends on the main thread; the hand-over
    // between them goes through GLib's own locks, which the thread sanitizer
    // cannot see, so the pointer itself is the synchronised hand-over.
    std::atomic<GTlsCertificate*> refused{nullptr};
    ~CertificateProbe() {
        if (GTlsCertificate* certificate = refused.load(std::memory_order_acquire)) g_object_unref(certificate);
        g_object_unref(context);
    }
};

gboolean noteRefusedCertificate(GTlsConnection*, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data) {
    auto* probe = static_cast<CertificateProbe*>(data);
    auto* kept = G_TLS_CERTIFICATE(g_object_ref(certificate));
    GTlsCertificate* none = nullptr;
    if (!probe->refused.compare_exchange_strong(none, kept, std::memory_order_acq_rel)) g_object_unref(kept);
    return FALSE;  // only looked at: the connection ends here
}

void watchHandshake(GSocketClient*, GSocketClientEvent event, GSocketConnectable*, GIOStream* connection, gpointer data) {
    if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(connection))
        g_signal_connect(connection, "accept-certificate", G_CALLBACK(noteRefusedCertificate), data);
}

void finishProbe(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CertificateProbe> probe(static_cast<CertificateProbe*>(data));
    GError* error = nullptr;
    GSocketConnection* connection = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, &error);
    if (connection) {
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
    }
    if (error) g_error_free(error);
    g_object_unref(source);
    auto answer = WebEngine::ServerCertificate::Unknown;
    if (GTlsCertificate* refused = probe->refused.load(std::memory_order_acquire))
        answer = WebEngine::shared().trustCertificateForHost(refused, probe->host, probe->context)
                     ? WebEngine::ServerCertificate::Accepted
                     : WebEngine::ServerCertificate::Untrusted;
    probe->completion(answer);
}

} // namespace

void WebEngine::checkServerCertificate(const URLPtr& url, WebKitWebContext* context, double timeoutSeconds,
                                       std::function<void(ServerCertificate)> completion) {
    GUri* parsed = url ? g_uri_parse(url->absoluteString().c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (!parsed || g_strcmp0(g_uri_get_scheme(parsed), "https") != 0 || !g_uri_get_host(parsed)) {
        if (parsed) g_uri_unref(parsed);
        invokeOnMain([completion = std::move(completion)] { completion(ServerCertificate::Unknown); });
        return;
    }
    std::string host = g_uri_get_host(parsed);
    int port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : 443;
    g_uri_unref(parsed);

    auto* probe = new CertificateProbe{host, WEBKIT_WEB_CONTEXT(g_object_ref(context)), std::move(completion)};
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_tls(client, TRUE);
    g_socket_client_set_timeout(client, static_cast<guint>(std::max(1.0, timeoutSeconds)));
    g_signal_connect(client, "event", G_CALLBACK(watchHandshake), probe);
    // An IPv6 literal keeps its brackets in the connectable's name.
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    g_socket_client_connect_to_host_async(client, name.c_str(), static_cast<guint16>(port), nullptr, finishProbe, probe);
}

void WebEngine::setSubresourceLoader(SubresourceLoader loader) { subresourceLoader_ = std::move(loader); }

std::size_t WebEngine::subresourceLoadCount() { return liveSubresourceLoads().size(); }

std::int64_t WebEngine::subresourceHeldPeak() {
    std::int64_t peak = endedSubresourceLoadsPeak;
    for (const void* load : liveSubresourceLoads())
        peak = std::max(peak, static_cast<const SubresourceLoad*>(load)->heldPeak());
    return peak;
}

void WebEngine::resetSubresourceHeldPeak() { endedSubresourceLoadsPeak = 0; }

std::uint64_t WebEngine::subresourceBytesServed() { return servedSubresourceBytes; }

std::string WebEngine::defaultUserAgent() {
    if (!start()) return {};
    WebKitSettings* settings = webkit_settings_new();
    std::string agent = webkit_settings_get_user_agent(settings);
    g_object_unref(settings);
    return agent;
}

void WebEngine::leaveSynchronous() {
    if (--synchronousDepth_ == 0 && !deferred_.empty() && !flushScheduled_) {
        flushScheduled_ = true;
        invokeOnMain([this] { flushDeferred(); });
    }
}

void WebEngine::deliver(std::function<void()> block) {
    if (synchronousDepth_ == 0 && deferred_.empty()) {
        block();
        return;
    }
    deferred_.push_back(std::move(block));
}

void WebEngine::flushDeferred() {
    flushScheduled_ = false;
    // Delivered in arrival order; a synchronous evaluation started by one of
    // them holds back the rest again.
    while (!deferred_.empty() && synchronousDepth_ == 0) {
        auto block = std::move(deferred_.front());
        deferred_.pop_front();
        block();
    }
}

} // namespace platform
