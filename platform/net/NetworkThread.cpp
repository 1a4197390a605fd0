#include "platform/net/NetworkThread.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"
#include "platform/net/ContentDecoder.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLError.h"
#include "platform/net/UserAgent.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// How long the process's exit waits for the network thread to stop.
constexpr int kExitWaitSeconds = 5;

// Larger response heads (with every interim head before the final one) are
// refused: a server cannot make us buffer, or wait, without bound.
constexpr std::size_t kMaxResponseHeadBytes = 256 * 1024;
// Transfers (and so connections) running at once per host, as the device's
// loading system allows. Further transfers to the host wait in our own queue:
// curl's per-host limit can leave its waiting transfers without any wake-up
// until the next poll time-out (seen as one-second stalls).
constexpr std::size_t kMaxConnectionsPerHost = 6;
// The most of a body one read from the server hands over (curl's receive buffer).
constexpr std::size_t kBodyPieceBytes = 64 * 1024;
// Idle connections kept for the next requests (a few hosts' six each). curl's
// own default follows the transfers added at the moment, so a burst's
// connections were closed as it ended and the next burst paid a TLS handshake
// for each again.
constexpr long kKeptConnections = 64;

struct Transfer {
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::shared_ptr<TransferSink> sink;
    URLPtr url;
    std::string hostKey;  // scheme, host and port: what the per-host limit counts
    bool running = false;  // handed to curl (else waiting for a slot of its host)
    bool idempotent = false;  // GET or HEAD: may go out once more (diedOnKeptConnections)
    bool cookies = false;  // the request handles cookies (the shared jar)
    bool sentAgain = false;
    bool answered = false;  // a byte of the response has arrived
    // The body's flow control (nullptr: none), and whether it paused the transfer.
    std::shared_ptr<ReceiveWindow> window;
    bool paused = false;
    double timeout = URLRequest::kDefaultTimeoutInterval;
    double lastActivity = 0;
    curl_off_t lastProgress = 0;  // bytes moved so far: only moving bytes counts as activity
    std::string httpVersion;
    HTTPHeaderFields headers;
    std::size_t headBytes = 0;
    bool headDelivered = false;
    // Undoes the final response's Content-Encoding; nullptr for a plain body.
    std::unique_ptr<ContentDecoder> decoder;
    std::optional<Error> abortError;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
    void touch() { lastActivity = Clock::current()->monotonic(); }
};

std::string stripLine(const char* data, std::size_t length) {
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::size_t length = size * count;
    transfer->touch();
    transfer->answered = true;
    transfer->headBytes += length;
    if (transfer->headBytes > kMaxResponseHeadBytes) {
        transfer->abortError = makeURLError(URLErrorBadServerResponse, transfer->url, "The response head is too large.");
        return 0;
    }
    std::string line = stripLine(data, length);
    if (line.rfind("HTTP/", 0) == 0) {  // a status line starts a new head
        transfer->httpVersion = line.substr(0, line.find(' '));
        transfer->headers = HTTPHeaderFields();
        transfer->decoder.reset();
        return length;
    }
    if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {  // an interim response: its head is dropped
            // (its bytes still count: a server that sends interim heads
            // without end meets the head bound, not a transfer that never ends)
            transfer->headers = HTTPHeaderFields();
            return length;
        }
        transfer->headDelivered = true;
        if (auto coding = transfer->headers.value("Content-Encoding"))
            transfer->decoder = ContentDecoder::forContentEncoding(*coding);
        transfer->sink->transferDidReceiveResponse(static_cast<int>(status), transfer->httpVersion,
                                                   transfer->headers);
        return length;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return length;  // not a field: ignored
    transfer->headers.add(line.substr(0, colon), std::string(trimmingBytes(std::string_view(line).substr(colon + 1), " \t")));
    return length;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto* transfer = static_cast<Transfer*>(context);
    std::size_t length = size * count;
    transfer->touch();
    transfer->answered = true;
    if (!transfer->headDelivered) return length;
    if (length == 0) return length;
    if (transfer->window && !transfer->window->hasRoom()) {
        // curl keeps these bytes and hands them over again when the transfer goes on.
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (!transfer->decoder) {
        if (transfer->window) transfer->window->add(length);
        transfer->sink->transferDidReceiveData(Data(data, data + length));
        return length;
    }
    std::string decoded;
    if (!transfer->decoder->decode(std::string_view(data, length), decoded)) {
        transfer->abortError = makeURLError(
            URLErrorBadServerResponse, transfer->url,
            transfer->decoder->overflowed()
                ? "The body decodes to more than " + std::to_string(ContentDecoder::kMaxDecodedPiece) +
                      " bytes from one piece of " + transfer->decoder->description() + "."
                : "The body does not decode as " + transfer->decoder->description() + ".");
        return 0;
    }
    if (decoded.empty()) return length;
    if (transfer->window) transfer->window->add(decoded.size());
    transfer->sink->transferDidReceiveData(Data(decoded.begin(), decoded.end()));
    return length;
}

int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* transfer = static_cast<Transfer*>(context);
    if (downloaded + uploaded != transfer->lastProgress) {
        transfer->lastProgress = downloaded + uploaded;
        transfer->touch();
    }
    return 0;
}

// The system's certificates, where curl would read them for each new
// connection (it reads none itself: every connection shares one store).
struct SystemTrust {
    std::string file;
    std::string folder;
};

CURLcode onSSLContext(CURL*, void* sslContext, void* systemTrust) {
    const auto& system = *static_cast<const SystemTrust*>(systemTrust);
    TrustSettings::shared().shareTrustStore(sslContext, system.file, system.folder);
    return CURLE_OK;
}

// A connection's socket is this process's alone: closed at exec, so that a
// process it starts (each web process of the engine) does not keep it. One
// that did would hold a connection this process closed open at the server,
// a cancelled transfer's among them, which then goes on filling the
// socket's buffers until that process ends.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// Whether a request died on kept-alive connections only, with no answer at
// all. curl sends such a request again itself, but on the next kept
// connection to the host, which may have ended as well: a TLS connection the
// server closed at its idle time-out looks alive while the server's close
// alert waits on it unread. With every kept connection ended, curl gives up
// after five such tries.
bool diedOnKeptConnections(CURLcode code, Transfer& transfer) {
    if (code != CURLE_SEND_ERROR && code != CURLE_RECV_ERROR && code != CURLE_GOT_NOTHING) return false;
    if (transfer.answered || transfer.abortError) return false;
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    return connects == 0;
}

Error errorFor(CURLcode code, Transfer& transfer) {
    if (transfer.abortError) return *transfer.abortError;
    std::string detail = transfer.errorBuffer[0] ? transfer.errorBuffer : curl_easy_strerror(code);
    int urlCode = URLErrorUnknown;
    switch (code) {
    case CURLE_URL_MALFORMAT: urlCode = URLErrorBadURL; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: urlCode = URLErrorCannotFindHost; break;
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_OS_ERRNO, &osError);
        urlCode = (osError == ENETUNREACH || osError == ENETDOWN) ? URLErrorNotConnectedToInternet
                                                                  : URLErrorCannotConnectToHost;
        break;
    }
    case CURLE_OPERATION_TIMEDOUT: urlCode = URLErrorTimedOut; break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: urlCode = URLErrorNetworkConnectionLost; break;
    case CURLE_PEER_FAILED_VERIFICATION: urlCode = URLErrorServerCertificateUntrusted; break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: urlCode = URLErrorSecureConnectionFailed; break;
    case CURLE_UNSUPPORTED_PROTOCOL:  // schemes are checked before; this is a reply curl cannot speak
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_OUT_OF_MEMORY:  // a response head line over curl's own limit
    case CURLE_FILESIZE_EXCEEDED: urlCode = URLErrorBadServerResponse; break;
    default: break;
    }
    return makeURLError(urlCode, transfer.url, std::move(detail));
}

} // namespace

bool ReceiveWindow::hasRoom() {
    if (held_.load() < high_.load()) return true;
    // Paused first, then looked again: a reader that released meanwhile
    // either is seen here or sees the pause (and asks for the transfer to go on).
    paused_.store(true);
    if (held_.load() >= high_.load()) return false;
    paused_.store(false);
    return true;
}

void ReceiveWindow::narrow(std::size_t highMark, std::size_t lowMark) {
    const auto high = static_cast<std::int64_t>(highMark);
    const auto low = static_cast<std::int64_t>(std::min(lowMark, highMark));
    for (std::int64_t now = high_.load(); high < now && !high_.compare_exchange_weak(now, high);) {
    }
    for (std::int64_t now = low_.load(); low < now && !low_.compare_exchange_weak(now, low);) {
    }
}

void ReceiveWindow::add(std::size_t bytes) {
    const std::int64_t now = held_.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes);
    for (std::int64_t peak = peak_.load(); now > peak && !peak_.compare_exchange_weak(peak, now);) {
    }
}

void ReceiveWindow::addRelayed(std::size_t bytes, std::shared_ptr<ReceiveWindow> source, std::size_t sourceBytes) {
    {
        std::lock_guard lock(relayMutex_);
        relays_.store(true);
        relayed_.push_back({bytes, std::move(source), sourceBytes});
    }
    add(bytes);
}

void ReceiveWindow::release(std::size_t bytes) {
    const std::int64_t now = held_.fetch_sub(static_cast<std::int64_t>(bytes)) - static_cast<std::int64_t>(bytes);
    if (now < low_.load() && paused_.exchange(false))
        if (std::uint64_t transfer = transfer_.load()) NetworkThread::shared().resume(transfer);
    if (!relays_.load()) return;
    // The relayed bodies these bytes were made of, released there in turn.
    std::vector<std::pair<std::shared_ptr<ReceiveWindow>, std::size_t>> done;
    {
        std::lock_guard lock(relayMutex_);
        while (bytes > 0 && !relayed_.empty()) {
            Relayed& front = relayed_.front();
            const std::size_t n = std::min(bytes, front.remaining);
            front.remaining -= n;
            bytes -= n;
            if (front.remaining > 0) break;
            if (front.source) done.emplace_back(std::move(front.source), front.sourceBytes);
            relayed_.pop_front();
        }
    }
    for (auto& [source, sourceBytes] : done) source->release(sourceBytes);
}

struct NetworkThread::Impl {
    struct Command {
        enum class Kind { Start, Cancel, Resume } kind;
        std::unique_ptr<Transfer> transfer;
        std::uint64_t id = 0;
    };

    CURLM* multi = nullptr;
    // What transfers share, on this thread only: TLS sessions (a new
    // connection to a host resumes a session rather than making a new one),
    // and for requests that handle cookies the cookie jar (a share that holds
    // one turns cookies on for every transfer given it, so those that do not
    // get the sessions alone).
    CURLSH* cookieShare = nullptr;
    CURLSH* sessionShare = nullptr;
    SystemTrust systemTrust;  // set before the thread starts
    mutable std::mutex mutex;
    std::deque<Command> commands;
    std::uint64_t nextID = 1;
    std::size_t activeCount = 0;  // guarded by mutex
    // Owned by the network thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
    struct Host {
        std::size_t running = 0;
        std::deque<std::uint64_t> waiting;  // in the order started
    };
    std::unordered_map<std::string, Host> hosts;
    // The process's exit stops the thread (stopAtExit).
    std::atomic<bool> stopping{false};
    bool stopped = false;  // guarded by mutex
    std::condition_variable stoppedCondition;
    std::thread thread;  // started once, joined at exit when it stopped in time
    pid_t process = getpid();  // a child forked from this process has no such thread

    void post(Command command) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(command));
        }
        curl_multi_wakeup(multi);
    }

    void run() {
        while (!stopping.load()) {
            processCommands();
            int running = 0;
            curl_multi_perform(multi, &running);
            drainMessages();
            expireIdleTransfers();
            curl_multi_poll(multi, nullptr, 0, pollTimeoutMs(), nullptr);
        }
        {
            std::lock_guard lock(mutex);
            stopped = true;
        }
        stoppedCondition.notify_all();
    }

    // The TLS library frees its locks and tables in a handler of its own when
    // the process exits; a transfer still running here, or the thread's own
    // clean-up of that library's per-thread state as it ends, would then use
    // them (a use after free). This handler is registered after that library
    // was set up (by curl_global_init), so it runs before its clean-up: the
    // thread leaves its loop between two passes and the exit joins it. The
    // wait for the loop to end is bounded (a sink that waits for the exiting
    // thread would otherwise hold the exit for ever); a thread that did not
    // end in time is left running, as before.
    void stopAtExit() {
        stopping = true;
        curl_multi_wakeup(multi);
        if (getpid() != process || std::this_thread::get_id() == thread.get_id()) return;
        bool ended = false;
        {
            std::unique_lock lock(mutex);
            ended = stoppedCondition.wait_for(lock, std::chrono::seconds(kExitWaitSeconds), [&] { return stopped; });
        }
        if (ended) thread.join();
        else thread.detach();
    }

    void processCommands() {
        std::deque<Command> pending;
        {
            std::lock_guard lock(mutex);
            pending.swap(commands);
        }
        for (auto& command : pending) {
            if (command.kind == Command::Kind::Start) {
                Transfer* transfer = command.transfer.get();
                transfers.emplace(transfer->id, std::move(command.transfer));
                Host& host = hosts[transfer->hostKey];
                if (host.running < kMaxConnectionsPerHost)
                    run(*transfer, host);
                else
                    host.waiting.push_back(transfer->id);
            } else if (command.kind == Command::Kind::Resume) {
                auto it = transfers.find(command.id);
                if (it == transfers.end() || !it->second->paused) continue;
                Transfer& transfer = *it->second;
                transfer.paused = false;
                transfer.touch();  // its time-out counts from here, not from its pause
                // May hand the kept bytes over at once (and pause again).
                curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
            } else {
                auto it = transfers.find(command.id);
                if (it == transfers.end()) continue;
                finish(it, std::nullopt, false);
            }
        }
    }

    void run(Transfer& transfer, Host& host) {
        ++host.running;
        transfer.running = true;
        curl_easy_setopt(transfer.easy, CURLOPT_SHARE, transfer.cookies ? cookieShare : sessionShare);
        curl_multi_add_handle(multi, transfer.easy);
    }

    // Gives a finished transfer's place to the next one waiting for its host.
    void leaveHost(const Transfer& transfer) {
        auto found = hosts.find(transfer.hostKey);
        if (found == hosts.end()) return;
        Host& host = found->second;
        if (!transfer.running) {
            std::erase(host.waiting, transfer.id);
        } else {
            --host.running;
            while (!host.waiting.empty()) {
                auto next = transfers.find(host.waiting.front());
                host.waiting.pop_front();
                if (next == transfers.end()) continue;
                next->second->touch();  // its time-out counts from here, not from its wait for the host
                run(*next->second, host);
                break;
            }
        }
        if (host.running == 0 && host.waiting.empty()) hosts.erase(found);
    }

    // Removes a transfer; tells its sink when `notify` is set.
    void finish(std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>>::iterator it,
                std::optional<Error> error, bool notify) {
        std::unique_ptr<Transfer> transfer = std::move(it->second);
        transfers.erase(it);
        if (transfer->running) curl_multi_remove_handle(multi, transfer->easy);
        leaveHost(*transfer);
        {
            std::lock_guard lock(mutex);
            --activeCount;
        }
        if (notify) transfer->sink->transferDidComplete(std::move(error));
    }

    void drainMessages() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            if (!transfer) continue;
            auto it = transfers.find(transfer->id);
            if (it == transfers.end()) continue;
            CURLcode code = message->data.result;
            if (transfer->idempotent && !transfer->sentAgain && diedOnKeptConnections(code, *transfer)) {
                sendAgainOnANewConnection(*transfer);
                continue;
            }
            std::optional<Error> error;
            if (code != CURLE_OK)
                error = errorFor(code, *transfer);
            else if (!transfer->headDelivered)
                error = makeURLError(URLErrorBadServerResponse, transfer->url, "No response head was received.");
            else if (transfer->decoder && !transfer->decoder->complete())
                // Every byte the server sent came, but its compressed stream stops short.
                error = makeURLError(URLErrorBadServerResponse, transfer->url,
                                     "The body ends inside its " + transfer->decoder->description() + " stream.");
            finish(it, std::move(error), true);
        }
    }

    // A GET or HEAD that died on kept connections goes once more, on a
    // connection of its own; its sink has heard nothing of the first try.
    void sendAgainOnANewConnection(Transfer& transfer) {
        transfer.sentAgain = true;
        curl_multi_remove_handle(multi, transfer.easy);
        curl_easy_setopt(transfer.easy, CURLOPT_FRESH_CONNECT, 1L);
        transfer.errorBuffer[0] = '\0';
        curl_multi_add_handle(multi, transfer.easy);
    }

    void expireIdleTransfers() {
        double now = Clock::current()->monotonic();
        for (auto it = transfers.begin(); it != transfers.end();) {
            Transfer& transfer = *it->second;
            if (now < transfer.lastActivity) transfer.lastActivity = now;  // the clock was replaced
            // Waiting for its reader, not for the server (it may not have paused yet).
            if (transfer.paused || (transfer.window && transfer.window->full())) transfer.lastActivity = now;
            if (transfer.timeout > 0 && now - transfer.lastActivity >= transfer.timeout) {
                auto expired = it++;
                finish(expired, makeURLError(URLErrorTimedOut, transfer.url), true);
            } else {
                ++it;
            }
        }
    }

    int pollTimeoutMs() {
        long curlTimeout = -1;
        curl_multi_timeout(multi, &curlTimeout);
        long wait = curlTimeout < 0 ? 1000 : std::min(curlTimeout, 1000L);
        if (Clock::current()->isManual()) return static_cast<int>(wait);  // a jump of the clock wakes us
        double now = Clock::current()->monotonic();
        for (const auto& [id, transfer] : transfers) {
            if (transfer->timeout <= 0 || transfer->paused || (transfer->window && transfer->window->full())) continue;
            double remaining = transfer->lastActivity + transfer->timeout - now;
            long ms = remaining <= 0 ? 0 : static_cast<long>(remaining * 1000.0) + 1;
            wait = std::min(wait, ms);
        }
        return static_cast<int>(wait);
    }

    std::unique_ptr<Transfer> makeTransfer(const URLRequest& request, std::shared_ptr<TransferSink> sink) {
        auto transfer = std::make_unique<Transfer>();
        transfer->sink = std::move(sink);
        transfer->url = request.URL();
        if (transfer->url)
            transfer->hostKey = transfer->url->scheme().value_or("") + "://" + transfer->url->host().value_or("") + ":" +
                                std::to_string(transfer->url->port().value_or(0));
        transfer->timeout = request.timeoutInterval();
        // The time-out counts from the caller's start, however late this
        // thread takes the transfer up (a clock moved meanwhile counts too).
        transfer->touch();
        CURL* easy = curl_easy_init();
        transfer->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, request.URLString().c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        // A body that comes compressed (gzip, deflate, br, zstd) is decoded
        // here (ContentDecoder), as the device's loading system does, whether
        // the caller asked for it in its own Accept-Encoding or the server
        // sent it unasked; one that does not decode, or whose stream stops
        // short, fails. curl passes the bytes as they came (its own decoding
        // takes a stream cut short for a whole one) and offers no coding
        // unasked: only a caller's own Accept-Encoding goes out.
        curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        // A body comes in pieces of up to 64 KiB (curl's default is 16): each
        // piece is an event for the connection, so larger ones cost its reader
        // a quarter of the events, and no more than a window's slack.
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(kBodyPieceBytes));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &systemTrust);
        transfer->cookies = request.HTTPShouldHandleCookies();
        if (transfer->cookies) curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // the jar is shared when it runs

        const std::string& method = request.HTTPMethod();
        const auto& body = request.HTTPBody();
        transfer->idempotent = (method == "GET" || method == "HEAD") && !body;
        if (method == "GET") {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "HEAD") {
            curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
        } else {
            if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (method == "POST" || body) {
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
                curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body && !body->empty() ? reinterpret_cast<const char*>(body->data()) : "");
            }
        }

        bool expectSet = false;
        for (const auto& [name, value] : request.allHTTPHeaderFields()) {
            if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
                continue;  // a field that would split the request head is dropped
            if (headerNameEquals(name, "Expect")) expectSet = true;
            std::string line = value.empty() ? name + ";" : name + ": " + value;
            transfer->headerList = curl_slist_append(transfer->headerList, line.c_str());
        }
        if (!expectSet) transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");
        // Every request says who sends it: one that names no agent of its own carries the app's.
        if (!request.valueForHTTPHeaderField("User-Agent")) {
            const std::string agent = "User-Agent: " + defaultUserAgent();
            if (!hasLineBreak(agent)) transfer->headerList = curl_slist_append(transfer->headerList, agent.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);
        return transfer;
    }
};

NetworkThread& NetworkThread::shared() {
    static NetworkThread* thread = new NetworkThread();  // runs as long as the process
    return *thread;
}

NetworkThread::NetworkThread() : impl_(new Impl()) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    impl_->multi = curl_multi_init();
    curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
    if (CURL* probe = curl_easy_init()) {
        char* file = nullptr;
        char* folder = nullptr;
        curl_easy_getinfo(probe, CURLINFO_CAINFO, &file);
        curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder);
        impl_->systemTrust = {file ? file : "", folder ? folder : ""};
        curl_easy_cleanup(probe);
    }
    impl_->cookieShare = curl_share_init();
    curl_share_setopt(impl_->cookieShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(impl_->cookieShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    impl_->sessionShare = curl_share_init();
    curl_share_setopt(impl_->sessionShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    Clock::addJumpListener([multi = impl_->multi] { curl_multi_wakeup(multi); });
    impl_->thread = std::thread([impl = impl_] {
        pthread_setname_np(pthread_self(), "url-network");
        impl->run();
    });
    std::atexit([] { shared().impl_->stopAtExit(); });
}

std::uint64_t NetworkThread::start(const URLRequest& request, std::shared_ptr<TransferSink> sink,
                                  std::shared_ptr<ReceiveWindow> window) {
    auto transfer = impl_->makeTransfer(request, std::move(sink));
    std::uint64_t id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextID++;
        ++impl_->activeCount;
    }
    transfer->id = id;
    if (window) window->attach(id);
    transfer->window = std::move(window);
    impl_->post({Impl::Command::Kind::Start, std::move(transfer), id});
    return id;
}

void NetworkThread::cancel(std::uint64_t transferID) {
    impl_->post({Impl::Command::Kind::Cancel, nullptr, transferID});
}

void NetworkThread::resume(std::uint64_t transferID) {
    impl_->post({Impl::Command::Kind::Resume, nullptr, transferID});
}

std::size_t NetworkThread::activeTransferCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->activeCount;
}

} // namespace platform
