// The precache handler against the reference server and a real page: video
// clips downloaded into a directory of the handler's own, with and without a
// length, the page's "onPrecacheEvent" events, abort and the clean-up of the
// directory, a second source while one runs, servers that fail before or
// during the body, redirects, and sources the handler refuses.
#include "AdPageTestSupport.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UUID.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/render/DVAPrecacheZMSGHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using adpagetest::AdPageTest;

namespace {

namespace fs = std::filesystem;

struct Event {
    std::int64_t bytesLoaded = 0;
    std::int64_t totalBytes = 0;
    std::string event, src, cachedSrc;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PrecacheZMSGHandlerTest : public AdPageTest {
protected:
    void SetUp() override {
        AdPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        newSlot();
    }
    // An ad view of its own, with a delegate (and so a handler) of its own, as a new slot has, showing a page.
    void newSlot() {
        delegate_ = adpagetest::RecordingAdViewDelegate::create();
        adView_ = DVAAdView::create({0, 0, 320, 50});
        adView_->setDelegate(delegate_);
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>video ad</p>"), baseURL()));
        handler_ = nullptr;
        for (const auto& handler : delegate_->ZMSGHandlers())
            if (auto precache = std::dynamic_pointer_cast<DVAPrecacheZMSGHandler>(handler)) handler_ = precache;
        ASSERT_TRUE(handler_);
    }

    std::string clipURL(const std::string& name = "clip.mp4") const {
        return server_->baseURL() + adserver::kVideoFolder + name;
    }
    static std::string temporaryDirectory() { return DVADevice::sharedInstance()->temporaryPathWithCreation(false); }
    static bool noDownloadsLeft() { return !fs::exists(temporaryDirectory()) || fs::is_empty(temporaryDirectory()); }

    // Sends "precache" from the page, as an ad does.
    void send(const platform::Dictionary& parameters) {
        evaluate(adView_, "send('precache', " + platform::jsonWrite(platform::Value(parameters)).value_or("{}") + ")");
    }

    // The page's "onPrecacheEvent" events so far, oldest first.
    std::vector<Event> events() {
        const std::string text = evaluate(
            adView_, "JSON.stringify(window.received.filter(function(m) { return m.name === 'onPrecacheEvent'; })"
                     ".map(function(m) { return m.parameters; }))");
        std::vector<Event> result;
        auto parsed = platform::jsonParse(text);
        if (!parsed || !parsed->isArray()) return result;
        for (const auto& item : *parsed->asArray())
            result.push_back({item["bytesLoaded"].integerValue(), item["totalBytes"].integerValue(),
                              item["event"].stringValue(), item["src"].stringValue(), item["cachedSrc"].stringValue()});
        return result;
    }
    // Waits for the next event of that name (and, given a test, passing it)
    // after the first `seen` events, moves `seen` past it and answers it.
    std::optional<Event> nextEvent(std::size_t& seen, const std::string& name,
                                   const std::function<bool(const Event&)>& test = nullptr) {
        std::optional<Event> found;
        waitFor([&] {
            auto all = events();
            for (; seen < all.size(); ++seen) {
                if (all[seen].event == name && (!test || test(all[seen]))) {
                    found = all[seen++];
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Sends "abort" and waits for the page to have heard `canceled`
    // "precacheCanceled" events in all: the last is the abort's, which comes
    // after every event made before it, so the events are then all there is.
    std::vector<Event> settledEvents(std::size_t canceled) {
        send({{"abort", "1"}});
        std::vector<Event> all;
        EXPECT_TRUE(waitFor([&] {
            all = events();
            return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [](const Event& e) {
                       return e.event == kDVAPrecacheCanceledEvent;
                   })) >= canceled;
        }));
        return all;
    }
    static fs::path pathOf(const std::string& fileURL) {
        auto url = platform::URL::create(fileURL);
        return url && url->path() ? fs::path(*url->path()) : fs::path();
    }

    std::shared_ptr<adpagetest::RecordingAdViewDelegate> delegate_;
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAPrecacheZMSGHandler> handler_;
};

TEST_F(PrecacheZMSGHandlerTest, AClipIsDownloadedIntoAFileOfTheHandlersOwnWithAndWithoutALength) {
    struct Row {
        const char* name;
        bool chunked;
        const char* contentType;
        const char* fileName;
    };
    const Row rows[] = {
        {"clip.mp4", false, "video/mp4", "precache.mp4"},
        {"clip.mp4", true, "video/mp4", "precache.mp4"},
        // The name the page or the server would suggest never names the file.
        {"run.sh", false, "application/x-sh", "precache"},
        {"clip.webm", true, "VIDEO/WEBM", "precache.webm"},
    };
    const std::size_t length = 100000;
    const std::string bytes = adserver::videoClipBytes(length);
    std::size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.chunked ? " chunked" : " with length"));
        server_->setScenario(platform::Dictionary{
            {"video", platform::Dictionary{{"bytes", static_cast<std::int64_t>(length)}, {"chunked", row.chunked},
                                           {"content_type", row.contentType}}}});
        const std::string src = clipURL(row.name);
        const std::size_t start = seen;
        send({{"src", src}});
        auto first = nextEvent(seen, kDVAPrecacheProgressEvent);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->bytesLoaded, 0);
        auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent);
        ASSERT_TRUE(complete);
        const std::int64_t total = row.chunked ? -1 : static_cast<std::int64_t>(length);
        EXPECT_EQ(complete->totalBytes, total);
        EXPECT_EQ(complete->bytesLoaded, static_cast<std::int64_t>(length));
        EXPECT_EQ(complete->src, src);
        // Progress counts up to the end, every event with the same length.
        std::int64_t last = 0;
        const std::vector<Event> all = events();
        for (std::size_t index = start; index < seen; ++index) {
            const Event& event = all[index];
            if (event.event != kDVAPrecacheProgressEvent) continue;
            EXPECT_GE(event.bytesLoaded, last);
            EXPECT_EQ(event.totalBytes, total);
            last = event.bytesLoaded;
        }
        EXPECT_EQ(last, static_cast<std::int64_t>(length));

        const fs::path file = pathOf(complete->cachedSrc);
        EXPECT_EQ(file.filename(), row.fileName);
        EXPECT_EQ(file.parent_path().parent_path(), fs::path(temporaryDirectory()));
        EXPECT_TRUE(platform::UUID::fromString(file.parent_path().filename().string()));
        EXPECT_EQ(readFile(file), bytes);
        EXPECT_EQ(handler_->cachedURL()->absoluteString(), complete->cachedSrc);

        // Finished: another source starts nothing; abort deletes the directory
        // and reports 0 bytes (the file was closed when it was complete).
        send({{"src", clipURL("other.mp4")}});
        send({{"abort", ""}});
        auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
        ASSERT_TRUE(canceled);
        EXPECT_EQ(canceled->bytesLoaded, 0);
        EXPECT_EQ(canceled->src, clipURL("other.mp4"));
        EXPECT_FALSE(fs::exists(file.parent_path()));
        EXPECT_FALSE(handler_->hasStartedPreloading());
    }
    EXPECT_EQ(server_->hitCount(adserver::kVideoFolder), std::size(rows));
    EXPECT_TRUE(noDownloadsLeft());
}

TEST_F(PrecacheZMSGHandlerTest, AbortStopsARunningDownloadAndDeletesItsDirectory) {
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 200000, "hold_after": 32768, "hold": true}})"));
    std::size_t seen = 0;
    send({{"src", clipURL()}});
    auto progress = nextEvent(seen, kDVAPrecacheProgressEvent, [](const Event& e) { return e.bytesLoaded == 32768; });
    ASSERT_TRUE(progress);
    const fs::path directory = pathOf(progress->cachedSrc).parent_path();
    ASSERT_TRUE(fs::exists(directory));

    send({{"abort", "1"}});
    auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
    ASSERT_TRUE(canceled);
    EXPECT_EQ(canceled->bytesLoaded, 32768);
    EXPECT_EQ(canceled->totalBytes, 200000);
    EXPECT_FALSE(fs::exists(directory));
    EXPECT_FALSE(handler_->hasStartedPreloading());

    // A later source downloads afresh into a new directory; the aborted one never completes.
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 5000}})"));
    send({{"src", clipURL("next.mp4")}});
    auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->bytesLoaded, 5000);
    EXPECT_NE(pathOf(complete->cachedSrc).parent_path(), directory);
    for (const Event& event : events()) {
        if (event.event == kDVAPrecacheCompleteEvent) {
            EXPECT_EQ(event.src, clipURL("next.mp4"));
        }
    }
}

// The file taken away mid-download (another process of the app starting up
// empties the SDK's temporary folder, or the system clears it): what is
// written goes nowhere, and the page must not hear of a complete file.
TEST_F(PrecacheZMSGHandlerTest, AFileTakenAwayMidDownloadIsReportedAsCanceled) {
    const char* held = R"({"video": {"bytes": 70000, "hold_after": 32768, "hold": true}})";
    const char* released = R"({"video": {"bytes": 70000, "hold_after": 32768, "hold": false}})";
    server_->setScenario(bridgetest::json(held));
    std::size_t seen = 0;
    send({{"src", clipURL()}});
    auto progress = nextEvent(seen, kDVAPrecacheProgressEvent, [](const Event& e) { return e.bytesLoaded == 32768; });
    ASSERT_TRUE(progress);
    fs::remove_all(temporaryDirectory());

    server_->setScenario(bridgetest::json(released));
    auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
    ASSERT_TRUE(canceled);
    EXPECT_LT(canceled->bytesLoaded, 70000);
    for (const Event& event : events()) EXPECT_NE(event.event, kDVAPrecacheCompleteEvent);
}

// Every write was taken, but the file cannot be flushed to the disk (a full
// disk or a failing device often tells only then): the data may not be there,
// so the page must not hear of a complete file.
TEST_F(PrecacheZMSGHandlerTest, AFileThatCannotBeFlushedIsReportedAsCanceled) {
    // Writes to the null device succeed; flushing it fails.
    DVAPrecacheZMSGHandler::setCacheFileOpenerForTesting([](const std::string& path, platform::Error* error) {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            platform::setError(error, platform::fileErrorFromErrno(errno, path, true));
            return std::shared_ptr<platform::FileHandle>();
        }
        return std::make_shared<platform::FileHandle>(fd, path);
    });
    struct Restore {
        ~Restore() { DVAPrecacheZMSGHandler::setCacheFileOpenerForTesting(nullptr); }
    } restore;
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 5000}})"));
    std::size_t seen = 0;
    send({{"src", clipURL()}});
    auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
    ASSERT_TRUE(canceled);
    EXPECT_EQ(canceled->totalBytes, 5000);
    for (const Event& event : events()) EXPECT_NE(event.event, kDVAPrecacheCompleteEvent);
}

TEST_F(PrecacheZMSGHandlerTest, ASecondSourceWhileOneRunsOnlyChangesTheSourceTheEventsReport) {
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 70000, "hold_after": 16384, "hold": true}})"));
    std::size_t seen = 0;
    send({{"src", clipURL("first.mp4")}});
    ASSERT_TRUE(nextEvent(seen, kDVAPrecacheProgressEvent, [](const Event& e) { return e.bytesLoaded > 0; }));
    send({{"src", clipURL("second.mp4")}});
    ASSERT_TRUE(waitFor([&] { return handler_->sourceURL()->absoluteString() == clipURL("second.mp4"); }));
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 70000, "hold_after": 16384, "hold": false}})"));
    auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->src, clipURL("second.mp4"));
    EXPECT_EQ(readFile(pathOf(complete->cachedSrc)), adserver::videoClipBytes(70000));
    ASSERT_EQ(server_->hitCount(adserver::kVideoFolder), 1u);
    EXPECT_EQ(server_->hits(adserver::kVideoFolder)[0].path, std::string(adserver::kVideoFolder) + "first.mp4");
}

TEST_F(PrecacheZMSGHandlerTest, AServerThatFailsIsReportedAsCanceled) {
    struct Row {
        const char* what;
        const char* scenario;
        std::int64_t bytes;        // in the canceled event
        bool keepsPartialFile;     // until the next clean-up
    };
    const Row rows[] = {
        {"drop with length", R"({"video": {"bytes": 90000, "drop_after": 40000}})", 40000, true},
        {"drop chunked", R"({"video": {"bytes": 90000, "drop_after": 40000, "chunked": true}})", 40000, true},
        // An error answer is not stored as the clip.
        {"status 500", R"({"video": {"status": 500}})", 0, false},
        {"status 404", R"({"video": {"status": 404}})", 0, false},
    };
    std::size_t seen = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        server_->setScenario(bridgetest::json(row.scenario));
        send({{"src", clipURL()}});
        auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
        ASSERT_TRUE(canceled);
        EXPECT_LE(canceled->bytesLoaded, row.bytes);
        if (row.keepsPartialFile) {
            EXPECT_GT(canceled->bytesLoaded, 0);
            EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(pathOf(canceled->cachedSrc))), canceled->bytesLoaded);
        } else {
            EXPECT_EQ(canceled->cachedSrc, "");
            EXPECT_TRUE(noDownloadsLeft());
        }
        for (const Event& event : events()) EXPECT_NE(event.event, kDVAPrecacheCompleteEvent);
        // The failed download still counts as started until the page aborts.
        EXPECT_TRUE(handler_->hasStartedPreloading());
        send({{"abort", "1"}});
        ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCanceledEvent));
        EXPECT_TRUE(noDownloadsLeft());
    }
}

TEST_F(PrecacheZMSGHandlerTest, RedirectsAreFollowedOnlyToTheWeb) {
    server_->setScenario(platform::Dictionary{
        {"video", platform::Dictionary{{"bytes", 3000}}},
        {"sinks", platform::Dictionary{
            {"/sink/to-clip", platform::Dictionary{{"status", 302}, {"location", clipURL()}}},
            {"/sink/to-file", platform::Dictionary{{"status", 302}, {"location", "file:///etc/passwd"}}}}}});
    std::size_t seen = 0;
    send({{"src", server_->httpBaseURL() + "/sink/to-clip"}});
    auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->bytesLoaded, 3000);
    send({{"abort", "1"}});
    ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCanceledEvent));

    send({{"src", server_->baseURL() + "/sink/to-file"}});
    auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
    ASSERT_TRUE(canceled);
    EXPECT_EQ(canceled->bytesLoaded, 0);
    EXPECT_EQ(canceled->cachedSrc, "");
    EXPECT_TRUE(noDownloadsLeft());
}

TEST_F(PrecacheZMSGHandlerTest, SourcesThatAreNoWebURLsAreRefused) {
    const char* sources[] = {
        "file:///etc/passwd", "ftp://127.0.0.1/clip.mp4", "javascript:alert(1)", "data:video/mp4;base64,AAAA",
        "http://", "not a url", "", "zcache://x?url=https%3A%2F%2Fcdn.example%2Fv.mp4",
    };
    for (const char* source : sources) send({{"src", source}});
    // A message without "src" or "abort" does nothing either.
    send({{"other", "1"}});
    const std::vector<Event> all = settledEvents(1);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].event, kDVAPrecacheCanceledEvent);
    EXPECT_EQ(all[0].src, "");
    EXPECT_FALSE(handler_->sourceURL());
    EXPECT_EQ(server_->hitCount(adserver::kVideoFolder), 0u);

    // A refused source leaves the earlier one in place, and starts nothing.
    send({{"src", clipURL()}, {"abort", "1"}});
    send({{"src", "file:///etc/hosts"}});
    const std::vector<Event> later = settledEvents(3);
    ASSERT_EQ(later.size(), 3u);
    EXPECT_EQ(later[1].src, clipURL());  // "src" with "abort": stored, and nothing downloads
    EXPECT_EQ(later[1].bytesLoaded, 0);
    EXPECT_EQ(later[2].src, clipURL());
    EXPECT_EQ(server_->hitCount(adserver::kVideoFolder), 0u);
}

TEST_F(PrecacheZMSGHandlerTest, TheHandlersEndDeletesItsDirectory) {
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 60000, "hold_after": 16384, "hold": true}})"));
    auto offer = [&](const std::shared_ptr<DVAPrecacheZMSGHandler>& handler, platform::Dictionary parameters) {
        return handler->handleNotificationAdView(DVANotification::createWithNameParameters("precache", std::move(parameters)),
                                                 adView_);
    };
    // One finished, one still downloading.
    auto finished = DVAPrecacheZMSGHandler::create();
    auto running = DVAPrecacheZMSGHandler::create();
    EXPECT_TRUE(offer(running, {{"src", clipURL("running.mp4")}}));
    ASSERT_TRUE(waitFor([&] {
        auto url = running->cachedURL();
        return url && fs::exists(*url->path()) && fs::file_size(*url->path()) == 16384;
    }));
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 60000}})"));
    EXPECT_TRUE(offer(finished, {{"src", clipURL("finished.mp4")}}));
    std::size_t seen = 0;
    auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent,
                              [&](const Event& e) { return e.src == clipURL("finished.mp4"); });
    ASSERT_TRUE(complete);
    const fs::path finishedDirectory = pathOf(complete->cachedSrc).parent_path();
    const fs::path runningDirectory = fs::path(*running->cachedURL()->path()).parent_path();
    ASSERT_TRUE(fs::exists(finishedDirectory));
    // A callback that was still returning may hold a handler a moment longer.
    finished.reset();
    running.reset();
    EXPECT_TRUE(waitFor([&] { return !fs::exists(finishedDirectory) && !fs::exists(runningDirectory); }));
    EXPECT_TRUE(noDownloadsLeft());
}

// The handler's limits for one test.
struct LimitsScope {
    explicit LimitsScope(const DVAPrecacheLimits& limits) { DVAPrecacheZMSGHandler::setLimits(limits); }
    ~LimitsScope() { DVAPrecacheZMSGHandler::setLimits({}); }
};

constexpr std::int64_t kMiB = 1 << 20;

// Each bound in turn, each in a fresh slot: the download ends there, its file
// is gone, the page hears "precacheCanceled" and a body that never ends stops
// going out.
TEST_F(PrecacheZMSGHandlerTest, ADownloadPastABoundEndsThereAndItsFileIsGone) {
    enum class Before { Nothing, ClipOnThisPage, ClipOfAnotherHandler };
    struct Row {
        const char* what;
        DVAPrecacheLimits limits;
        const char* clip;  // the scenario of the clips; no clip: a body that never ends
        Before before;     // a finished clip of 1 MiB, counted for the page or in the total
        bool timeRunsOut;  // the clip is held and the time bound passes
        std::int64_t atLeast, atMost;  // bytes in the canceled event
    };
    const Row rows[] = {
        {"an endless body, file bound", {.fileBytes = kMiB}, nullptr, Before::Nothing, false, kMiB - 256 * 1024, kMiB},
        {"a length past the file bound", {.fileBytes = kMiB}, R"({"video": {"bytes": 2097152}})", Before::Nothing, false,
         0, 0},
        {"slot bound", {.slotBytes = kMiB + kMiB / 2, .slotBytesPerSecond = 0}, nullptr, Before::ClipOnThisPage, false,
         kMiB / 4, kMiB / 2},
        {"total bound", {.totalBytes = kMiB + kMiB / 2}, nullptr, Before::ClipOfAnotherHandler, false, kMiB / 4, kMiB / 2},
        {"time bound", {.seconds = 30}, R"({"video": {"bytes": 200000, "hold_after": 16384, "hold": true}})",
         Before::Nothing, true, 16384, 16384},
    };
    const std::string endless = server_->baseURL() + adserver::kHostileFolder + "endless.mp4?request_id=precache";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        newSlot();
        if (HasFatalFailure()) return;
        LimitsScope limits(row.limits);
        std::optional<platform::testing::ManualClockScope> clock;
        if (row.timeRunsOut) clock.emplace();
        server_->setScenario(bridgetest::json(R"({"video": {"bytes": 1048576}})"));
        std::size_t seen = 0;
        std::shared_ptr<DVAPrecacheZMSGHandler> other;
        if (row.before == Before::ClipOnThisPage) {
            send({{"src", clipURL("first.mp4")}});
            ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCompleteEvent));
            send({{"abort", "1"}});
            ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCanceledEvent));
        } else if (row.before == Before::ClipOfAnotherHandler) {
            other = DVAPrecacheZMSGHandler::create();
            other->handleNotificationAdView(
                DVANotification::createWithNameParameters("precache", platform::Dictionary{{"src", clipURL("other.mp4")}}),
                adView_);
            ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCompleteEvent));
            ASSERT_EQ(DVAPrecacheZMSGHandler::totalHeldBytes(), static_cast<std::uint64_t>(kMiB));
        }
        if (row.clip) server_->setScenario(bridgetest::json(row.clip));
        const std::size_t start = seen;
        send({{"src", row.clip ? clipURL() : endless}});
        if (row.timeRunsOut) {
            ASSERT_TRUE(waitFor([&] {
                auto url = handler_->cachedURL();
                return url && fs::exists(*url->path()) && fs::file_size(*url->path()) == 16384;
            }));
            ASSERT_TRUE(clock->advanceAndRunDueMainBlocks(platform::Seconds(29)));
            EXPECT_TRUE(handler_->hasStartedPreloading()) << "not yet";
            ASSERT_TRUE(clock->advanceAndRunDueMainBlocks(platform::Seconds(1)));
        }
        auto canceled = nextEvent(seen, kDVAPrecacheCanceledEvent);
        ASSERT_TRUE(canceled);
        EXPECT_GE(canceled->bytesLoaded, row.atLeast);
        EXPECT_LE(canceled->bytesLoaded, row.atMost);
        const std::vector<Event> all = events();
        for (std::size_t index = start; index < all.size(); ++index) {
            EXPECT_NE(all[index].event, kDVAPrecacheCompleteEvent);
            EXPECT_LE(all[index].bytesLoaded, row.atMost);
        }
        // Only the other handler's clip is left.
        EXPECT_EQ(DVAPrecacheZMSGHandler::totalHeldBytes(), other ? static_cast<std::uint64_t>(kMiB) : 0u);
        const std::size_t left = fs::exists(temporaryDirectory())
                                      ? static_cast<std::size_t>(std::distance(fs::directory_iterator(temporaryDirectory()),
                                                                               fs::directory_iterator()))
                                      : 0;
        EXPECT_EQ(left, other ? 1u : 0u);
        if (!row.clip) {
            EXPECT_TRUE(waitFor([&] { return server_->endlessAnswersOpen() == 0; })) << "the body goes on";
        }
        if (row.before == Before::ClipOnThisPage) {
            // Asked again, a slot past its bound is canceled without a request.
            const std::string path = std::string(adserver::kHostileFolder) + "endless.mp4";
            const std::size_t asked = server_->hitCount(path);
            send({{"abort", "1"}});
            ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCanceledEvent));
            send({{"src", endless}});
            auto again = nextEvent(seen, kDVAPrecacheCanceledEvent);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->bytesLoaded, 0);
            EXPECT_TRUE(waitFor([&] { return server_->endlessAnswersOpen() == 0; }));
            EXPECT_EQ(server_->hitCount(path), asked);
        }
        other.reset();
        EXPECT_TRUE(waitFor([&] { return noDownloadsLeft() && DVAPrecacheZMSGHandler::totalHeldBytes() == 0; }));
        server_->setScenario(bridgetest::json(R"({"video": {"hold": false}})"));
    }
}

// Progress comes at most once per interval, whatever the network's chunks:
// one that falls due sooner is sent at the interval's end, and the last one
// is always sent before the end.
TEST_F(PrecacheZMSGHandlerTest, ProgressComesAtMostOncePerIntervalAndTheLastOneAlways) {
    platform::testing::ManualClockScope clock;
    const DVAPrecacheLimits defaults;
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 200000, "hold_after": 65536, "hold": true}})"));
    std::size_t seen = 0;
    send({{"src", clipURL()}});
    ASSERT_TRUE(waitFor([&] {
        auto url = handler_->cachedURL();
        return url && fs::exists(*url->path()) && fs::file_size(*url->path()) == 65536;
    }));
    // The clock stands still: the chunks so far made one event, the first.
    ASSERT_TRUE(nextEvent(seen, kDVAPrecacheProgressEvent));
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(platform::Seconds(defaults.progressInterval)));
    ASSERT_TRUE(nextEvent(seen, kDVAPrecacheProgressEvent, [](const Event& e) { return e.bytesLoaded == 65536; }));

    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 200000, "hold_after": 65536, "hold": false}})"));
    ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCompleteEvent));
    std::vector<std::int64_t> progress;
    for (const Event& event : events())
        if (event.event == kDVAPrecacheProgressEvent) progress.push_back(event.bytesLoaded);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{0, 65536, 200000}));
}

// The page that asked goes, while its ad view stays or with it: the download
// ends and its directory goes, without a word to the next page, which may
// download afresh.
TEST_F(PrecacheZMSGHandlerTest, TheDownloadEndsWithThePageThatAskedForIt) {
    LimitsScope limits({.fileBytes = 16 * kMiB});
    for (const bool viewGoes : {false, true}) {
        SCOPED_TRACE(viewGoes ? "the view goes" : "a new ad in the view");
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>video ad</p>"), baseURL()));
        server_->setScenario(bridgetest::json(R"({"video": {"bytes": 8388608, "hold_after": 65536, "hold": true}})"));
        std::size_t seen = 0;
        send({{"src", clipURL()}});
        auto progress = nextEvent(seen, kDVAPrecacheProgressEvent);
        ASSERT_TRUE(progress);
        const fs::path directory = pathOf(progress->cachedSrc).parent_path();
        ASSERT_TRUE(waitFor([&] { return fs::exists(directory / "precache.mp4") && fs::file_size(directory / "precache.mp4") == 65536; }));
        if (viewGoes) {
            std::weak_ptr<DVAAdView> gone = adView_;
            adView_.reset();
            ASSERT_TRUE(waitFor([&] { return gone.expired(); }));
            server_->setScenario(bridgetest::json(R"({"video": {"hold": false}})"));
            EXPECT_TRUE(waitFor([&] { return !fs::exists(directory); }));
            EXPECT_TRUE(noDownloadsLeft());
            break;
        }
        ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>next ad</p>"), baseURL()));
        EXPECT_FALSE(fs::exists(directory));
        EXPECT_FALSE(handler_->hasStartedPreloading());
        EXPECT_EQ(DVAPrecacheZMSGHandler::totalHeldBytes(), 0u);
        server_->setScenario(bridgetest::json(R"({"video": {"bytes": 5000}})"));
        seen = 0;
        send({{"src", clipURL("next.mp4")}});
        auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent);
        ASSERT_TRUE(complete);
        EXPECT_EQ(complete->src, clipURL("next.mp4"));
        // Nothing of the first download reached the next page.
        for (const Event& event : events()) EXPECT_EQ(event.src, clipURL("next.mp4"));
    }
}

// The slot's allowance is not the page's: a new ad of the slot goes on with
// what its earlier pages left of it, and may download again only as it fills
// with time. What a download brings counts with what its page downloads.
TEST_F(PrecacheZMSGHandlerTest, ANewAdOfTheSlotCannotPrecacheAfresh) {
    platform::testing::ManualClockScope clock;
    constexpr double kFillsPerSecond = 64 * 1024;
    LimitsScope limits({.slotBytes = kMiB, .slotBytesPerSecond = kFillsPerSecond});
    const std::string path = std::string(adserver::kHostileFolder) + "endless.mp4";
    const std::string endless = server_->baseURL() + path + "?request_id=slot";
    const std::uint64_t before = adView_->webView()->webView()->downloadedBytes();
    std::size_t seen = 0;
    send({{"src", endless}});
    auto spent = nextEvent(seen, kDVAPrecacheCanceledEvent);
    ASSERT_TRUE(spent);
    EXPECT_GT(spent->bytesLoaded, kMiB / 2);
    EXPECT_LE(spent->bytesLoaded, kMiB);
    EXPECT_TRUE(waitFor([&] { return adView_->webView()->webView()->downloadedBytes() - before >= kMiB / 2; }))
        << "the page's downloads count the file's bytes";

    // The next ad of the slot: refused before any request.
    ASSERT_TRUE(loadHTML(adView_, adpagetest::page("<p>next ad</p>"), baseURL()));
    const std::size_t asked = server_->hitCount(path);
    seen = 0;
    send({{"src", endless}});
    auto refused = nextEvent(seen, kDVAPrecacheCanceledEvent);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->bytesLoaded, 0);
    EXPECT_EQ(server_->hitCount(path), asked);

    // Eight seconds fill half a MiB again, and a download takes about that.
    ASSERT_TRUE(clock.advanceAndRunDueMainBlocks(platform::Seconds(8)));
    send({{"abort", "1"}});
    ASSERT_TRUE(nextEvent(seen, kDVAPrecacheCanceledEvent));
    send({{"src", endless}});
    auto again = nextEvent(seen, kDVAPrecacheCanceledEvent, [](const Event& e) { return e.bytesLoaded > 0; });
    ASSERT_TRUE(again);
    EXPECT_LE(again->bytesLoaded, 8 * kFillsPerSecond);
    EXPECT_GT(again->bytesLoaded, 8 * kFillsPerSecond - 128 * 1024);
    EXPECT_EQ(server_->hitCount(path), asked + 1);
    EXPECT_TRUE(waitFor([&] { return server_->endlessAnswersOpen() == 0; }));
}

// A download reads no further ahead of its page's count than a window of
// 1 MiB: while the main thread is busy (here: held by the test for a second,
// as a busy app holds it) the file grows by that much at most, however fast
// the server sends; once the main thread counts what came, the rest comes.
TEST_F(PrecacheZMSGHandlerTest, ADownloadReadsNoFurtherThanItsPageHasCounted) {
    constexpr std::int64_t kClip = 3 * kMiB;  // under the page's allowance of 4 MiB before a tap
    constexpr std::uintmax_t kWindow = kMiB + 256 * 1024;  // the window, and the piece that passes it
    server_->setScenario(bridgetest::json(R"({"video": {"bytes": 3145728}})"));
    const std::uint64_t before = adView_->webView()->webView()->downloadedBytes();
    std::size_t seen = 0;
    send({{"src", clipURL()}});
    fs::path file;
    ASSERT_TRUE(waitFor([&] {
        auto url = handler_->cachedURL();
        if (url) file = *url->path();
        return url && fs::exists(file);
    }));
    const auto sizeNow = [&] {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(file, error);
        return error ? 0 : size;
    };
    const std::uintmax_t atStart = sizeNow();
    std::uintmax_t most = atStart;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < until && most - atStart <= kWindow) {
        most = std::max(most, sizeNow());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_LE(most - atStart, kWindow) << "read ahead of the page's count";
    auto complete = nextEvent(seen, kDVAPrecacheCompleteEvent);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->bytesLoaded, kClip);
    EXPECT_TRUE(waitFor([&] { return adView_->webView()->webView()->downloadedBytes() - before >= kClip; }));
}

TEST(PrecacheFileNameTest, TheNameComesFromTheMIMETypeTableOnly) {
    const std::pair<const char*, const char*> rows[] = {
        {"video/mp4", "precache.mp4"}, {"Video/MP4", "precache.mp4"}, {"video/webm", "precache.webm"},
        {"image/png", "precache.png"}, {"video/../../x", "precache"}, {"", "precache"},
        {"application/octet-stream", "precache"},
    };
    for (const auto& [type, name] : rows) EXPECT_EQ(DVAPrecacheZMSGHandler::cacheFileNameForMIMEType(type), name) << type;
}

} // namespace
