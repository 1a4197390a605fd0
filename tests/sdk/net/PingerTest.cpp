#include "PingTestSupport.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/net/NetworkThread.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAPinger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <limits>
#include <malloc.h>
#include <sys/wait.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KESTRANE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KESTRANE_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(KESTRANE_SANITIZER_ALLOCATOR)
// The sanitizers' allocator's count of the bytes in use (their runtimes have
// it; not every compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace std::chrono_literals;

namespace {

using namespace pingtest;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;

constexpr const char* kUserAgent = "KestranePingTest/1.0";
constexpr const char* kGroup = "/dovade/ads/test-group";

class Pinger : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = startTrustedServer();
        ASSERT_TRUE(server_);
        clearRetryStore();
        DVADevice::sharedInstance()->setUserAgentString(kUserAgent);
    }
    std::string https(const std::string& path) const { return server_->baseURL() + path; }
    std::string http(const std::string& path) const { return server_->httpBaseURL() + path; }
    bool waitForHits(const std::string& path, std::size_t count, double timeout = 60) const {
        return runMainUntil([&] { return server_->hitCount(path) >= count; }, timeout);
    }

    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(Pinger, HttpsPingsGoDirectlyAndSucceedOnlyWithA2xxAnswer) {
    setSinks(*server_, R"({
        "/ping/ok": {},
        "/ping/no-content": {"status": 204},
        "/ping/server-error": {"status": 500},
        "/ping/not-modified": {"status": 304},
        "/ping/moved": {"status": 302, "location": "${base}/ping/no-content"},
        "/ping/reset": {"close": true}
    })");
    struct Case {
        const char* path;
        bool success;
    } cases[] = {
        {"/ping/ok", true}, {"/ping/no-content", true}, {"/ping/moved", true},
        {"/ping/server-error", false}, {"/ping/not-modified", false}, {"/ping/reset", false},
    };
    // The hidden web view is the process's: an earlier web-view ping may have made it.
    const auto webView = DVAPinger::sharedInstance()->webView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server_->clearHits();
        EXPECT_EQ(ping(https(c.path)), c.success);
        std::vector<adserver::Hit> hits = server_->hits(c.path);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].method, "GET");
        EXPECT_EQ(hits[0].header("User-Agent"), kUserAgent);
        EXPECT_TRUE(hits[0].body.empty());
    }
    EXPECT_EQ(DVAPinger::sharedInstance()->webView(), webView) << "no web view made";
}

TEST_F(Pinger, UnusableURLsFailWithoutAnyLoad) {
    const auto webView = DVAPinger::sharedInstance()->webView();
    for (const std::string url : {"", "not a url", "https://[bad", "ftp://127.0.0.1/ping/ftp", "file:///etc/passwd",
                                  "javascript:alert(1)", "zmsg://ping"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(ping(url), false);
    }
    EXPECT_EQ(server_->hitCount(), 0u);
    EXPECT_EQ(DVAPinger::sharedInstance()->webView(), webView) << "no web view made";
}

TEST_F(Pinger, NoQueueOrNoBlockMeansNobodyIsTold) {
    auto pinger = DVAPinger::sharedInstance();
    pinger->pingURLStringQueueCompletionBlock(https("/ping/quiet-1"), nullptr, [](bool) { FAIL() << "told without a queue"; });
    pinger->pingURLStringQueueCompletionBlock(https("/ping/quiet-2"), platform::DispatchQueue::main(), nullptr);
    EXPECT_TRUE(waitForHits("/ping/quiet", 2));
    EXPECT_TRUE(settle());
    drainMain();
}

TEST_F(Pinger, HttpPingsLoadInTheWebViewOneAtATimeInOrder) {
    setSinks(*server_, R"({"/ping/web-1": {"delay_ms": 400}})");
    auto pinger = DVAPinger::sharedInstance();
    auto reports = std::make_shared<std::vector<std::string>>();
    for (const char* path : {"/ping/web-1", "/ping/web-2", "/ping/web-3"}) {
        pinger->pingURLStringQueueCompletionBlock(http(path), platform::DispatchQueue::main(), [reports, path](bool success) {
            reports->push_back(std::string(path) + (success ? " ok" : " failed"));
        });
    }
    ASSERT_TRUE(runMainUntil([&] { return reports->size() == 3; }, 60));
    EXPECT_EQ(*reports, (std::vector<std::string>{"/ping/web-1 ok", "/ping/web-2 ok", "/ping/web-3 ok"}));

    std::vector<adserver::Hit> hits = server_->hits("/ping/web-");
    ASSERT_EQ(hits.size(), 3u);
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    EXPECT_EQ(hits[0].path, "/ping/web-1");
    EXPECT_EQ(hits[1].path, "/ping/web-2");
    EXPECT_EQ(hits[2].path, "/ping/web-3");
    // The second load starts only once the first page has come back.
    EXPECT_GE(hits[1].time - hits[0].time, 0.35);
    for (const auto& hit : hits) {
        EXPECT_EQ(hit.scheme, "http");
        EXPECT_NE(hit.header("User-Agent"), kUserAgent) << "loaded by the web view, not sent directly";
    }
    ASSERT_TRUE(pinger->webView());
    EXPECT_TRUE(pinger->webView()->superview());
}

TEST_F(Pinger, HttpPingsInTheWebViewSucceedOnlyWithA2xxAnswer) {
    setSinks(*server_, R"({
        "/ping/ok": {},
        "/ping/moved": {"status": 302, "location": "${base}/ping/ok"},
        "/ping/server-error": {"status": 500, "body": "<p>down</p>", "content_type": "text/html"},
        "/ping/not-found": {"status": 404},
        "/ping/not-modified": {"status": 304}
    })");
    struct Case {
        const char* path;
        bool success;
    } cases[] = {
        {"/ping/ok", true}, {"/ping/moved", true}, {"/ping/server-error", false},
        {"/ping/not-found", false}, {"/ping/not-modified", false}, {"/ping/ok?again=1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server_->clearHits();
        EXPECT_EQ(ping(http(c.path)), c.success);
        const std::string path = std::string(c.path).substr(0, std::string(c.path).find('?'));
        std::vector<adserver::Hit> hits = server_->hits(path);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_NE(hits[0].header("User-Agent"), kUserAgent) << "loaded by the web view, not sent directly";
    }
}

TEST_F(Pinger, AWebViewPingRefusesSubFramesAndDismissesAlerts) {
    // The frame that loads from the network comes once the page has a frame
    // (the engine counts the first frame of a frameless page as the page's own).
    setSinks(*server_, R"({"/ping/page": {"content_type": "text/html; charset=utf-8",
        "body": "<html><body><iframe srcdoc=\"<p>inline</p>\" onload=\"var f = document.createElement('iframe'); f.src = '/ping/frame'; document.body.appendChild(f);\"></iframe><script>alert('ping');</script></body></html>"}})");
    EXPECT_EQ(ping(http("/ping/page?id=1")), true);
    EXPECT_EQ(server_->hitCount("/ping/page"), 1u);
    EXPECT_EQ(ping(http("/ping/after")), true);
    EXPECT_EQ(server_->hitCount("/ping/frame"), 0u);
}

TEST_F(Pinger, UppercaseHTTPSGoesThroughTheWebView) {
    std::string url = https("/ping/upper");
    url.replace(0, 5, "HTTPS");
    EXPECT_EQ(ping(url), true);
    std::vector<adserver::Hit> hits = server_->hits("/ping/upper");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].scheme, "https");
    EXPECT_NE(hits[0].header("User-Agent"), kUserAgent);
}

TEST_F(Pinger, AWebViewPingThatNeverEndsTimesOutAndTheQueueGoesOn) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/hang": {"delay_ms": 60000}})");
    auto pinger = DVAPinger::sharedInstance();
    auto reports = std::make_shared<std::vector<std::string>>();
    for (const char* path : {"/ping/hang", "/ping/next"}) {
        pinger->pingURLStringQueueCompletionBlock(http(path), platform::DispatchQueue::main(), [reports, path](bool success) {
            reports->push_back(std::string(path) + (success ? " ok" : " failed"));
        });
    }
    // Both are in flight and the first one's load (with its time-out) has
    // begun on the main thread; the process's web view may have loaded
    // before, so its loading state tells nothing.
    ASSERT_TRUE(runMainUntil([&] { return pinger->pingedURLCount() == 2; }, 60));
    drainMain();
    EXPECT_TRUE(reports->empty());
    const std::shared_ptr<DVAWebView> hung = pinger->webView();
    clock.advance(kDVAPingerWebViewLoadTimeout + 1s);
    ASSERT_TRUE(runMainUntil([&] { return reports->size() == 2; }, 60));
    EXPECT_EQ(*reports, (std::vector<std::string>{"/ping/hang failed", "/ping/next ok"}));
    // What the engine still reports of the abandoned load cannot reach the next ping.
    EXPECT_NE(pinger->webView(), hung);
    EXPECT_FALSE(hung->superview());
    server_->stop();  // ends the held answer
}

TEST_F(Pinger, HostsThatNeverAnswerFailAtTheTimeOut) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/silent": {"delay_ms": 60000}})");
    auto result = std::make_shared<std::optional<bool>>();
    const std::size_t transfers = platform::NetworkThread::shared().activeTransferCount();
    DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(
        https("/ping/silent"), platform::DispatchQueue::main(), [result](bool success) { *result = success; });
    ASSERT_TRUE(runMainUntil([] { return DVAPinger::sharedInstance()->pingedURLCount() == 1; }, 60));
    // The time-out counts from the start of the request's transfer.
    ASSERT_TRUE(runMainUntil([&] { return platform::NetworkThread::shared().activeTransferCount() > transfers; }, 60));
    clock.advance(61s);
    ASSERT_TRUE(runMainUntil([&] { return result->has_value(); }));
    EXPECT_EQ(*result, false);
    server_->stop();
}

// The bytes the process's heap holds for the program now: what the
// allocator has handed out and not had back (under a sanitizer, its own
// allocator's count, which leaves out the freed blocks it keeps in quarantine).
std::size_t heapBytesInUse() {
#if defined(KESTRANE_SANITIZER_ALLOCATOR)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// A tracker's answer counts by its status alone and its body is not kept: a
// body that never ends, also one behind a redirect, is read and let go until
// the request's time-out cuts it off (the process's heap stays flat while it
// comes); the ping then counts by the status it got, and nothing of it stays
// in flight, neither the ping nor its load.
TEST_F(Pinger, AnAnswerThatNeverEndsIsNotKeptAndCountsByItsStatusAtTheTimeOut) {
    ManualClockScope clock;
    setSinks(*server_, R"({
        "/ping/endless-ok": {"endless": true},
        "/ping/endless-error": {"status": 500, "endless": true},
        "/ping/moved-to-endless": {"status": 302, "location": "${base}/ping/endless-ok"}
    })");
    // Far more than the sockets' buffers hold: the pinger has read that much
    // of it, and would hold it were the body kept anywhere on its way.
    constexpr std::uint64_t kRead = 64u << 20;
    // What the heap may grow by meanwhile (a quarter of it): the transfer's
    // buffers, the chunks on their way to the main thread and what the rest
    // of the process does at the same time (about 3 MB on an idle machine).
    constexpr std::size_t kHeld = kRead / 4;
    const struct {
        const char* path;
        bool success;
    } cases[] = {{"/ping/endless-ok", true}, {"/ping/endless-error", false}, {"/ping/moved-to-endless", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::uint64_t before = server_->endlessBytesSent();
        const std::size_t heapBefore = heapBytesInUse();
        std::size_t heapMost = heapBefore;
        auto result = std::make_shared<std::optional<bool>>();
        DVAPinger::sharedInstance()->pingURLStringQueueCompletionBlock(
            https(c.path), platform::DispatchQueue::main(), [result](bool success) { *result = success; });
        ASSERT_TRUE(runMainUntil([&] {
            heapMost = std::max(heapMost, heapBytesInUse());
            return server_->endlessBytesSent() - before >= kRead;
        }, 120));
        EXPECT_LT(heapMost - heapBefore, kHeld) << "of " << kRead << " bytes sent";
        EXPECT_FALSE(result->has_value()) << "reported while the answer still comes";
        clock.advance(platform::Seconds(platform::URLRequest::kDefaultTimeoutInterval) + 1s);
        ASSERT_TRUE(runMainUntil([&] { return result->has_value(); }, 60));
        EXPECT_EQ(*result, c.success);
        EXPECT_TRUE(settle());
        EXPECT_TRUE(runMainUntil([&] { return server_->endlessAnswersOpen() == 0; }, 60)) << "the load goes on";
    }
}

// ---- Retry store ----

class PingerRetry : public Pinger {
protected:
    // The retry URLs counted so far by passes of a seeded group: one per pass.
    void advanceToPass(ManualClockScope& clock, double seconds, std::size_t hitsAfter) {
        clock.advance(platform::Seconds(seconds));
        ASSERT_TRUE(waitForHits("/ping/fail", hitsAfter));
        ASSERT_TRUE(settle());
    }
};

TEST_F(PingerRetry, AFailedPingStaysStoredAndASuccessfulOneIsRemoved) {
    setSinks(*server_, R"({"/ping/fail": {"status": 500}})");
    auto pinger = DVAPinger::sharedInstance();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/fail?first=1")),
                                                   https("/ping/fail?retry=1"));
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/ok?first=1")),
                                                   https("/ping/ok?retry=1"));
    ASSERT_TRUE(waitForHits("/ping/", 2));
    ASSERT_TRUE(settle());
    EXPECT_EQ(retriesLeft(kGroup, https("/ping/fail?retry=1")), kDVADefaultURLRetryCount);
    EXPECT_EQ(retriesLeft(kGroup, https("/ping/ok?retry=1")), std::nullopt);
    EXPECT_EQ(server_->hits("/ping/fail")[0].query, "first=1");
    EXPECT_EQ(platform::UserDefaults::standard()->arrayForKey(kDVARetryGroupKeysKey), (platform::Array{kGroup}));

}

TEST_F(PingerRetry, NothingHappensWithoutAURLAGroupKeyAndARetryURL) {
    const std::string retry = https("/ping/none?retry=1");
    struct Case {
        const char* what;
        const char* group;
        const char* url;
        std::string retry;
    } cases[] = {
        {"no URL", kGroup, nullptr, retry},
        {"an empty group key", "", "/ping/none?first=1", retry},
        {"an empty retry URL", kGroup, "/ping/none?first=2", ""},
    };
    auto pinger = DVAPinger::sharedInstance();
    for (const Case& c : cases) {
        pinger->pingWithRetryGroupKeyURLRetryURLString(c.group, c.url ? platform::URL::create(https(c.url)) : nullptr,
                                                       c.retry, [] { ADD_FAILURE() << "nothing was secured"; });
        if (c.url) pinger->storeRetryURLStringRetryGroupKey(c.retry, c.group);  // without a URL the pair is whole
    }
    // A complete call after them lists its group; settle() waits for every ping queued before it.
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/ok?after=1")),
                                                   https("/ping/ok?after=1&retry=1"));
    ASSERT_TRUE(waitForHits("/ping/ok", 1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(server_->hitCount("/ping/none"), 0u);
    auto defaults = platform::UserDefaults::standard();
    EXPECT_EQ(defaults->arrayForKey(kDVARetryGroupKeysKey), (platform::Array{kGroup})) << "no empty group key is listed";
    EXPECT_FALSE(defaults->dictionaryForKey(""));
    EXPECT_EQ(storedCount(kGroup), 0u) << "neither the empty retry URL nor the URL without a ping is stored";
}

TEST_F(PingerRetry, EachPassSendsOnceAndCountsDownUntilTheEntryIsDropped) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/fail": {"status": 500}})");
    const std::string retry = https("/ping/fail?retry=1");
    seedGroup(kGroup, {{retry, entry(3)}});
    startPasses();
    // The early pass after 3 s, then one every 60 s from the start.
    ASSERT_NO_FATAL_FAILURE(advanceToPass(clock, 3, 1));
    EXPECT_EQ(retriesLeft(kGroup, retry), 2);
    ASSERT_NO_FATAL_FAILURE(advanceToPass(clock, 57, 2));
    EXPECT_EQ(retriesLeft(kGroup, retry), 1);
    ASSERT_NO_FATAL_FAILURE(advanceToPass(clock, 60, 3));
    EXPECT_EQ(retriesLeft(kGroup, retry), 0);
    clock.advance(60s);
    ASSERT_TRUE(runMainUntil([&] { return !retriesLeft(kGroup, retry); }, 60));
    // settle() first reads the pinger's count on its queue, after the pass that
    // dropped the entry: a ping that pass sent would be counted in flight.
    ASSERT_TRUE(settle());
    EXPECT_EQ(server_->hitCount("/ping/fail"), 3u) << "a used-up entry is dropped without a further ping";
    EXPECT_TRUE(platform::UserDefaults::standard()->dictionaryForKey(kGroup)) << "the empty group is written back";
}

TEST_F(PingerRetry, AStoredCountAboveTheMostAURLIsGivenCountsAsThatMost) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/fail": {"status": 500}})");
    // A damaged store: counts no setting ever gives, which would have the
    // URLs sent at every pass for good.
    const std::string huge = https("/ping/fail?n=1");
    const std::string real = https("/ping/fail?n=2");
    const std::string text = https("/ping/fail?n=3");
    seedGroup(kGroup, {{huge, entry(std::numeric_limits<std::int64_t>::max())},
                       {real, platform::Dictionary{{kDVARetryCountKey, 1e300}}},
                       {text, platform::Dictionary{{kDVARetryCountKey, "123456789"}}}});
    startPasses();
    ASSERT_NO_FATAL_FAILURE(advanceToPass(clock, 3, 3));
    for (const std::string& url : {huge, real, text}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(retriesLeft(kGroup, url), kDVAMaximumURLRetryCount - 1);
    }
}

TEST_F(PingerRetry, AFullGroupStoresNoMoreAndAStoredURLKeepsItsCount) {
    setSinks(*server_, R"({"/ping/fail": {"status": 500}})");
    platform::Dictionary full;
    for (int index = 0; index < kDVADefaultMaximumRetryURLCount; ++index)
        full.set(https("/ping/stored?n=" + std::to_string(index)), entry(1));
    seedGroup(kGroup, full);
    auto pinger = DVAPinger::sharedInstance();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/fail?n=11")),
                                                   https("/ping/fail?n=11&retry=1"));
    ASSERT_TRUE(waitForHits("/ping/fail", 1)) << "the first attempt is sent all the same";
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/fail?n=0")),
                                                   https("/ping/stored?n=0"));
    ASSERT_TRUE(waitForHits("/ping/fail", 2));
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedCount(kGroup), static_cast<std::size_t>(kDVADefaultMaximumRetryURLCount));
    EXPECT_EQ(retriesLeft(kGroup, https("/ping/fail?n=11&retry=1")), std::nullopt);
    EXPECT_EQ(retriesLeft(kGroup, https("/ping/stored?n=0")), 1);
}

TEST_F(PingerRetry, ARetryURLIsNeitherSentNorCountedWhileItsFirstAttemptIsInFlight) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/first": {"hold": "first"}, "/ping/fail": {"status": 500}})");
    const std::string retry = https("/ping/retry?n=1");
    const std::string other = https("/ping/fail?n=2");
    seedGroup(kGroup, {{other, entry(3)}});
    startPasses();
    auto pinger = DVAPinger::sharedInstance();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/first?n=1")), retry);
    ASSERT_TRUE(runMainUntil([&] { return pinger->pingedURLCount() == 2; }, 60));
    ASSERT_EQ(retriesLeft(kGroup, retry), 3);

    clock.advance(3s);  // the early pass, while the server holds the first attempt
    ASSERT_TRUE(waitForHits("/ping/fail", 1));
    EXPECT_EQ(retriesLeft(kGroup, other), 2);
    EXPECT_EQ(retriesLeft(kGroup, retry), 3);

    server_->release("first");
    ASSERT_TRUE(waitForHits("/ping/first", 1));
    ASSERT_TRUE(runMainUntil([&] { return !retriesLeft(kGroup, retry); }, 60)) << "the first attempt succeeded";
    EXPECT_EQ(server_->hitCount("/ping/retry"), 0u);
}

// A first attempt holds back its own entry only: the same retry URL stored
// in another group is another ping to send, and is sent and counted.
TEST_F(PingerRetry, AFirstAttemptHoldsBackOnlyTheEntryOfItsOwnGroup) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/first": {"hold": "first"}, "/ping/fail": {"status": 500}})");
    constexpr const char* kOtherGroup = "/dovade/ads/test-other-group";
    const std::string retry = https("/ping/fail?n=1");
    seedGroup(kOtherGroup, {{retry, entry(3)}});
    startPasses();
    auto pinger = DVAPinger::sharedInstance();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/first?n=1")), retry);
    ASSERT_TRUE(runMainUntil([&] { return pinger->pingedURLCount() == 2; }, 60));

    clock.advance(3s);  // the early pass, while the server holds the first attempt
    ASSERT_TRUE(waitForHits("/ping/fail", 1));
    ASSERT_TRUE(runMainUntil([&] { return retriesLeft(kOtherGroup, retry) == 2; }, 60));
    EXPECT_EQ(retriesLeft(kGroup, retry), 3);
    server_->release("first");
    ASSERT_TRUE(waitForHits("/ping/first", 1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(server_->hitCount("/ping/fail"), 1u);
}

// The caller hears when its ping can no longer be lost: at once when the
// retry URL went into the group (or was there), and, for a full group, only
// once the first attempt succeeded.
TEST_F(PingerRetry, TheCallerHearsWhenThePingIsSecured) {
    setSinks(*server_, R"({"/ping/fail": {"status": 500}})");
    auto pinger = DVAPinger::sharedInstance();
    struct Heard {
        int count = 0;
        bool retryStored = false;
    };
    auto secured = [](const std::shared_ptr<Heard>& heard, std::string group, std::string retry) {
        return [heard, group, retry] {
            ++heard->count;
            heard->retryStored = retriesLeft(group, retry).has_value();
        };
    };
    auto stored = std::make_shared<Heard>();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/fail?n=1")),
                                                   https("/ping/fail?n=1&retry=1"),
                                                   secured(stored, kGroup, https("/ping/fail?n=1&retry=1")));
    ASSERT_TRUE(waitForHits("/ping/fail", 1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(stored->count, 1);
    EXPECT_TRUE(stored->retryStored) << "heard once the retry URL was in the group";

    platform::Dictionary full;
    for (int index = 0; index < kDVADefaultMaximumRetryURLCount; ++index)
        full.set(https("/ping/stored?n=" + std::to_string(index)), entry(1));
    seedGroup(kGroup, full);
    auto failed = std::make_shared<Heard>();
    auto succeeded = std::make_shared<Heard>();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/fail?n=2")),
                                                   https("/ping/fail?n=2&retry=1"),
                                                   secured(failed, kGroup, https("/ping/fail?n=2&retry=1")));
    pinger->pingWithRetryGroupKeyURLRetryURLString(kGroup, platform::URL::create(https("/ping/ok?n=3")),
                                                   https("/ping/ok?n=3&retry=1"),
                                                   secured(succeeded, kGroup, https("/ping/ok?n=3&retry=1")));
    ASSERT_TRUE(waitForHits("/ping/fail", 2));
    ASSERT_TRUE(waitForHits("/ping/ok", 1));
    ASSERT_TRUE(settle());
    EXPECT_EQ(failed->count, 0) << "a full group and a failed attempt: the ping is not safe";
    EXPECT_EQ(succeeded->count, 1) << "a full group and a delivered ping";
    EXPECT_FALSE(succeeded->retryStored);
}

// Passes with the first interval left at 3 s: at 2.5 s and then at 3 s, one
// pass has run, early or on the 2 s interval.
void expectOnePassByThreeSeconds(adserver::AdServer& server, bool early) {
    ManualClockScope clock;
    setSinks(server, R"({"/ping/fail": {"status": 500}})");
    seedGroup(kGroup, {{server.baseURL() + "/ping/fail?retry=1", entry(3)}});
    auto hits = [&] { return server.hitCount("/ping/fail"); };
    startPasses();
    clock.advance(2.5s);
    if (early) {
        platform::testing::spinMain(0.3);
        EXPECT_EQ(hits(), 0u);
    } else {
        ASSERT_TRUE(runMainUntil([&] { return hits() == 1; }, 60)) << "the pass at 2 s";
    }
    ASSERT_TRUE(settle());
    clock.advance(0.5s);
    if (early) {
        ASSERT_TRUE(runMainUntil([&] { return hits() == 1; }, 60)) << "the early pass at 3 s";
    } else {
        platform::testing::spinMain(0.3);
        EXPECT_EQ(hits(), 1u) << "no early pass at 3 s";
    }
}

TEST_F(PingerRetry, AnEarlyPassRunsWhenTheFirstIntervalIsShorter) {
    platform::UserDefaults::standard()->setObjectForKey("60", kDVAPingIntervalKey);
    expectOnePassByThreeSeconds(*server_, true);
}

TEST_F(PingerRetry, NoEarlyPassRunsWhenTheIntervalIsShorterThanTheFirstInterval) {
    platform::UserDefaults::standard()->setObjectForKey("2", kDVAPingIntervalKey);
    expectOnePassByThreeSeconds(*server_, false);
}

TEST_F(PingerRetry, OldOversizedAndCorruptStoresAreSentInBoundedPasses) {
    ManualClockScope clock;
    setSinks(*server_, R"({"/ping/old": {}})");
    auto defaults = platform::UserDefaults::standard();
    // An older version's store: a huge group, a group that is no dictionary,
    // an entry that is no dictionary, a key that is no string.
    constexpr std::size_t kOldEntries = 10000;
    const std::string huge = "/dovade/ads/huge";
    platform::Dictionary entries;
    for (std::size_t index = 0; index < kOldEntries; ++index)
        entries.set(https("/ping/old?n=" + std::to_string(index)), entry(3));
    entries.set(https("/ping/old?broken=1"), "not an entry");
    defaults->setObjectForKey(platform::Array{7, "/dovade/ads/broken", huge}, kDVARetryGroupKeysKey);
    defaults->setObjectForKey("not a group", "/dovade/ads/broken");
    defaults->setObjectForKey(entries, huge);

    // Every ping that reaches the sink succeeds and takes its entry out;
    // nothing else leaves the store but the broken entry.
    auto sent = [&] { return server_->hitCount("/ping/old"); };
    auto accounted = [&] { return storedCount(huge) == kOldEntries - sent(); };
    const auto limit = static_cast<std::size_t>(kDVADefaultMaximumRetryURLCount);
    startPasses();
    clock.advance(3s);
    ASSERT_TRUE(runMainUntil([&] { return sent() >= 1; }, 60));
    ASSERT_TRUE(settle(60));
    ASSERT_TRUE(runMainUntil(accounted));
    const std::size_t firstPass = sent();
    EXPECT_LE(firstPass, limit) << "one pass sends at most a group's limit";
    EXPECT_EQ(retriesLeft(huge, https("/ping/old?broken=1")), std::nullopt);
    EXPECT_EQ(retriesLeft(huge, https("/ping/old?n=9999")), 3) << "waits, uncounted, for a later pass";
    EXPECT_EQ(defaults->objectForKey("/dovade/ads/broken"), platform::Value("not a group"));

    clock.advance(57s);
    ASSERT_TRUE(runMainUntil([&] { return sent() > firstPass; }, 60));
    ASSERT_TRUE(settle(60));
    ASSERT_TRUE(runMainUntil(accounted));
    EXPECT_LE(sent() - firstPass, limit);

    // A group-key list that is no array stops a pass without harm.
    const std::size_t beforeBrokenList = sent();
    defaults->setObjectForKey("not a list", kDVARetryGroupKeysKey);
    clock.advance(60s);
    platform::testing::spinMain(0.3);
    EXPECT_TRUE(settle());
    EXPECT_EQ(sent(), beforeBrokenList);
}

// ---- Across launches ----

constexpr const char* kStoreRelaunchRole = "store";
constexpr const char* kKillRole = "passes";
constexpr int kKilledEntries = 50;
constexpr std::int64_t kManyRetries = kDVAMaximumURLRetryCount;

TEST(PingerChild, StoresAFailedPingAndExits) {
    if (!platform::testing::isChildRole(kStoreRelaunchRole)) GTEST_SKIP() << "runs as a child of PingerRelaunch";
    const std::string base = platform::deploymentSettings().adsBaseURL;
    DVAPinger::sharedInstance()->pingWithRetryGroupKeyURLRetryURLString(
        kGroup, platform::URL::create(base + "/ping/fail?first=1"), base + "/ping/later?retry=1");
    ASSERT_TRUE(runMainUntil([&] { return retriesLeft(kGroup, base + "/ping/later?retry=1").has_value(); }, 60));
    ASSERT_TRUE(settle());
}

TEST(PingerChild, RunsPassesUntilKilled) {
    if (!platform::testing::isChildRole(kKillRole)) GTEST_SKIP() << "runs as a child of PingerRelaunch";
    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey("0.02", kDVAPingIntervalKey);
    defaults->setObjectForKey("0.01", kDVAFirstPingIntervalKey);
    DVAPinger::sharedInstance()->start();
    runMainUntil([] { return false; }, 60);
    ADD_FAILURE() << "not killed";
}

TEST(PingerRelaunch, StoredRetriesAreSentAtTheNextLaunch) {
    ManualClockScope clock;
    auto server = startTrustedServer();
    ASSERT_TRUE(server);
    setSinks(*server, R"({"/ping/fail": {"status": 500}})");
    ASSERT_EQ(platform::testing::runChild("PingerChild.StoresAFailedPingAndExits", kStoreRelaunchRole), 0);
    ASSERT_EQ(server->hitCount("/ping/fail"), 1u);

    // This process is the next launch: its defaults are read from here on.
    const std::string retry = server->baseURL() + "/ping/later?retry=1";
    ASSERT_EQ(retriesLeft(kGroup, retry), kDVADefaultURLRetryCount);
    startPasses();
    clock.advance(3s);
    ASSERT_TRUE(runMainUntil([&] { return server->hitCount("/ping/later") == 1; }));
    EXPECT_EQ(server->hits("/ping/later")[0].query, "retry=1");
    ASSERT_TRUE(runMainUntil([&] { return !retriesLeft(kGroup, retry); }, 60));
}

TEST(PingerRelaunch, AKillDuringPassesLosesNoStoredRetry) {
    // Every ping of an entry is refused at once: a pass takes all the entries
    // again a tenth of a second after the one before, however busy the
    // machine (a server's answers, each over its own TLS connection, could
    // take seconds a pass then).
    const std::string refused = "https://127.0.0.1:" + std::to_string(platform::testing::closedLoopbackPort());
    auto defaults = platform::UserDefaults::standard();
    platform::Dictionary entries;
    for (int index = 0; index < kKilledEntries; ++index)
        entries.set(refused + "/ping/fail?n=" + std::to_string(index), entry(kManyRetries));
    seedGroup(kGroup, entries);
    ASSERT_TRUE(defaults->synchronize());

    // The child counts the entries down pass after pass, saving each time,
    // until it is killed in the middle of it.
    platform::testing::ChildProcess child = platform::testing::ChildProcess::start("PingerChild.RunsPassesUntilKilled", kKillRole);
    ASSERT_TRUE(child.valid());
    auto storedEntries = [&] {
        auto data = platform::FileManager::defaultManager()->contentsAtPath(defaults->filePath());
        auto plist = data ? platform::plistParse(*data) : std::nullopt;
        return plist ? (*plist)[kGroup] : platform::Value();
    };
    auto counted = [&] {
        const platform::Value stored = storedEntries();
        const platform::Dictionary* group = stored.asDictionary();
        if (!group) return std::int64_t{0};
        std::int64_t passes = 0;
        for (const auto& [url, fields] : *group) passes = std::max(passes, kManyRetries - fields[kDVARetryCountKey].integerValue());
        return passes;
    };
    const bool passed = runMainUntil([&] { return counted() >= 5; }, 60);
    kill(child.pid(), SIGKILL);
    const int status = child.wait();
    ASSERT_TRUE(passed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const platform::Value stored = storedEntries();
    const platform::Dictionary* group = stored.asDictionary();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->size(), static_cast<std::size_t>(kKilledEntries));
    // Every entry is still stored, counted down by the passes and never used up.
    for (const auto& [url, fields] : *group) {
        EXPECT_GT(fields[kDVARetryCountKey].integerValue(), 0) << url;
        EXPECT_LE(fields[kDVARetryCountKey].integerValue(), kManyRetries) << url;
    }
}

} // namespace
