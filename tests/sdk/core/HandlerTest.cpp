// The SDK core message handler's own page services: HTTP fetches on the
// page's behalf, saved state, app settings, downloads into the resource
// cache and their reports, and what it refuses to do for a page.
#include "BridgeBSupport.h"

#include "platform/foundation/FileManager.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAResourceCache.h"
#include "sdk/net/DVAResourceCachesStatus.h"

#include <filesystem>
#include <fstream>

namespace {

using namespace bridgebtest;
using platform::Dictionary;
using platform::Value;

// Feeds page messages straight to the message handler and checks what comes back: commands sent to
// the page, picked out by their prefix, calls on a delegate, stored values and files. The server's
// scenario sets how long an answer is held; 60000 ms keeps a request open for the whole test, so
// that the state in between can be examined. The handler's counts of fetchers, downloads and
// pending replies show what it still tracks. Refusals are checked right after the message, results
// are waited for, and where nothing may happen the main queue is run for a while first.
class HandlerTest : public PageServicesTest {
protected:
    // The request travels as JSON text in a single parameter. A true result says only that the
    // message was taken: requests that are refused or cannot be parsed return true as well.
    void fetch(const std::string& request) { EXPECT_TRUE(send("fetchHttpRequest", {{"http_request", request}})); }
    std::size_t fetchAnswers() const { return answers(kFetchPrefix).size(); }
    // The unit stands in the query as written, slash included, so a test can find its own requests
    // again by searching the query of the server's hits.
    std::string adURL(const std::string& unit) const { return server_->baseURL() + "/mads/zma?slotname=" + unit; }
    std::string cacheDirectory() const {
        return *DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr)->path();
    }
};

TEST_F(HandlerTest, AFetchAnswersWithTheResponseAnd200AndItsIDCanBeUsedAgain) {
    // Of the three header entries only the first has both key and value. The number 7 and the
    // entry without a value must not make the whole fetch fail.
    const std::string request = R"({"http_request_id": "f1", "url": ")" + adURL("unit/a") +
                                R"(", "headers": [{"key": "X-Test", "value": "1"}, 7, {"key": "only"}]})";
    fetch(request);
    ASSERT_TRUE(waitFor([&] { return fetchAnswers() == 1; }));
    // Qualified with this because the local variable hides the method of the same name.
    Value answer = this->answer(kFetchPrefix);
    // The outcome is sent as the string "true" or "false", not as a JSON boolean, whereas the
    // response code is a number.
    EXPECT_EQ(answer["success"], Value("true"));
    EXPECT_FALSE(answer.asDictionary()->contains("reason"));
    EXPECT_EQ(answer["response"]["response_code"], Value(200));
    EXPECT_EQ(answer["response"]["http_request_id"], Value("f1"));
    EXPECT_FALSE(answer["response"]["body"].stringValue().empty());
    EXPECT_FALSE(answer["response"]["headers"].asArray()->empty());
    // The registration is gone once the answer has been given; that is what lets the same ID be
    // used again below.
    EXPECT_EQ(handler_->adFetcherCount(), 0u);
    auto hits = server_->hits("/mads/zma");
    ASSERT_EQ(hits.size(), 1u);

    fetch(request);
    // Answers add up, so the second one brings the count to 2. A refused ID would leave it at 1.
    ASSERT_TRUE(waitFor([&] { return fetchAnswers() == 2; }));
}

TEST_F(HandlerTest, AFetchWhoseIDIsRunningGetsNoAnswerAndStartsNothing) {
    // The delay keeps the first fetch running while the second message with the same ID arrives.
    server_->setScenario(json(R"({"ad": {"delay_ms": 300}})"));
    // The ID is a number here and has to come back as the number 5, not as a string.
    const std::string request = R"({"http_request_id": 5, "url": ")" + adURL("unit/slow") + R"("})";
    fetch(request);
    fetch(request);
    EXPECT_EQ(handler_->adFetcherCount(), 1u);
    ASSERT_TRUE(waitFor([&] { return fetchAnswers() == 1; }));
    EXPECT_EQ(answer(kFetchPrefix)["response"]["http_request_id"], Value(5));
    // One hit for two messages shows that the duplicate never reached the network; one answer
    // shows that the page was not told about it either.
    EXPECT_EQ(server_->hitCount("/mads/zma"), 1u);
    EXPECT_EQ(handler_->adFetcherCount(), 0u);
}

TEST_F(HandlerTest, AFetchOfAPageThatIsGoneEndsWithThatPage) {
    // The page numbers its fetches afresh with each load: a fetch the page
    // left running when it was loaded again, or when its web process ended,
    // neither holds back the next page's fetch of the same ID nor answers it.
    for (const bool processEnds : {false, true}) {
        SCOPED_TRACE(processEnds ? "the web process ends" : "the page is loaded again");
        // Each round has units of its own, because the server is shared by both rounds and the
        // hits are told apart by unit.
        const std::string oldUnit = processEnds ? "unit/old-process" : "unit/old-load";
        const std::string newUnit = processEnds ? "unit/new-process" : "unit/new-load";
        Value scenario = json(R"({"ad_units": {}})");
        (*scenario.asDictionary())["ad_units"] = Value(Dictionary{{oldUnit, json(R"({"ad": {"delay_ms": 60000}})")}});
        // The page loaded again stays loading: its answer is held back by the server.
        if (!processEnds) (*scenario.asDictionary())["page"] = json(R"({"delay_ms": 60000})");
        server_->setScenario(scenario);
        // A new page for each round, so that neither its state nor its answers come from the round
        // before. handler_ has to follow page_, as the messages must go to the handler of the page
        // under test.
        page_ = DVASDKCoreWebView::createWithConfiguration();
        handler_ = page_->SDKCoreZMSGHandler();
        // Only a loaded page has a web process that can be ended, so this round loads first. The
        // other round starts its first load after the old fetch is running.
        if (processEnds) {
            page_->refreshSDKCoreAndNotifyObserver(nullptr);
            ASSERT_TRUE(waitFor([&] { return page_->state() == DVASDKCoreWebViewStateLoaded; }));
        }

        fetch(R"({"http_request_id": "fetch-1", "url": ")" + adURL(oldUnit) + R"("})");
        ASSERT_EQ(handler_->adFetcherCount(), 1u);
        if (processEnds) {
            // An empty list would mean that no process was ended, and the rest of the round would
            // prove nothing.
            ASSERT_FALSE(platform::testing::killWebProcesses().empty());
            // The return to the initial state shows that the end of the process has been noticed.
            // The next fetch must not be sent earlier, or it would still belong to the old page.
            ASSERT_TRUE(waitFor([&] { return page_->state() == DVASDKCoreWebViewStateInitial; }));
        } else {
            page_->refreshSDKCoreAndNotifyObserver(nullptr);
            // The server holds the page's answer for 60 s, so the view stays in loading and the
            // new fetch is sent during the load.
            ASSERT_TRUE(waitFor([&] { return page_->adView()->isLoading(); }));
        }

        // The same ID as the fetch left running, but another unit: a leftover registration would
        // swallow this message without an answer.
        fetch(R"({"http_request_id": "fetch-1", "url": ")" + adURL(newUnit) + R"("})");
        ASSERT_TRUE(waitFor([&] { return fetchAnswers() == 1; })) << "the next page's fetch was not answered";
        EXPECT_EQ(answer(kFetchPrefix)["success"], Value("true"));
        EXPECT_EQ(answer(kFetchPrefix)["response"]["http_request_id"], Value("fetch-1"));
        // Zero although the server still holds the old unit's answer: the old fetch was dropped
        // with its page and did not wait for its end.
        EXPECT_EQ(handler_->adFetcherCount(), 0u);
        std::size_t newHits = 0;
        // The comparison yields 0 or 1, so the sum is the number of requests for the new unit.
        for (const auto& hit : server_->hits("/mads/zma")) newHits += hit.query.find(newUnit) != std::string::npos;
        EXPECT_EQ(newHits, 1u);
    }
}

TEST_F(HandlerTest, ADownloadOfAPageThatIsLoadedAgainHoldsBackNoneOfTheNextPages) {
    // The page numbers its downloads afresh with each load too: one that the
    // replaced page left running goes on (the page knows a download by its
    // cache ID), but its request ID no longer holds back the new page's.
    server_->setScenario(json(R"({"page": {"delay_ms": 60000},
                                  "ad_units": {"unit/slow-file": {"ad": {"delay_ms": 60000}}}})"));
    // Both downloads use the request ID "cache-1", so the reports are told apart by cache ID. The
    // list is built afresh at each call, in the order the reports were sent.
    auto reportsOf = [&](const std::string& cacheID) {
        std::vector<Value> found;
        for (const Value& report : answers(kCachePrefix))
            if (report["cache"]["cache_id"] == Value(cacheID)) found.push_back(report);
        return found;
    };
    send("cacheResource", {{"request_id", "cache-1"}, {"url", adURL("unit/slow-file")}, {"cache_id", "old"}});
    ASSERT_TRUE(waitFor([&] { return reportsOf("old").size() == 1; }));  // running
    // The shared status object finds a download by its file URL, so the URL is kept from the
    // report for the lookup and the cancelling below.
    const auto oldFile = platform::URL::create(reportsOf("old")[0]["file"]["fileurl"].stringValue());
    ASSERT_TRUE(oldFile);
    page_->refreshSDKCoreAndNotifyObserver(nullptr);  // loaded again (its answer held back by the server)
    ASSERT_TRUE(waitFor([&] { return page_->adView()->isLoading(); }));

    // The request ID is the one the old download was started with, while cache ID and URL differ.
    // Only the request ID could hold this one back.
    send("cacheResource", {{"request_id", "cache-1"}, {"url", adURL("unit/new-file")}, {"cache_id", "new"}});
    // Earlier reports of the same download say "running", so the last one decides.
    ASSERT_TRUE(waitFor([&] {
        auto reports = reportsOf("new");
        return !reports.empty() && reports.back()["cache"]["status"] == Value("succeed");
    })) << "the new page's download was not started";
    EXPECT_EQ(handler_->resourceCacheCount(), 1u);  // the old one, still running
    // The handler's count alone does not say which download is left; the lookup by file shows that
    // it is the old one and that it kept its cache ID.
    auto running = DVAResourceCachesStatus::sharedInstance()->resourceCacheForFileURL(oldFile);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->cacheID(), "old");
    // The old download would hold its file for as long as the server holds
    // its answer, past this test, and refuse the same download to the next.
    running->cancel();
    // The file is not necessarily released when cancel() returns, so the release is waited for.
    EXPECT_TRUE(waitFor([&] { return !DVAResourceCachesStatus::sharedInstance()->isCachingInProgressForFileURL(oldFile); }));
}

TEST_F(HandlerTest, RefusedFetchesAnswerAtOnceWithTheirReason) {
    struct Case {
        std::string request;
        std::string reason;  // empty: any non-empty reason
        Value fetchID;
    };
    // The rejected URL is quoted in the reason as it was sent, so the number 42 appears as (42),
    // while an empty and an absent URL both give (). For text that is not JSON the wording is left
    // open, and the ID is empty because none could be read.
    const std::vector<Case> cases{
        {R"({"http_request_id": "a", "url": 42})", "Invalid URL (42) requested for fetching", "a"},
        {R"({"http_request_id": "b", "url": ""})", "Invalid URL () requested for fetching", "b"},
        {R"({"http_request_id": "c"})", "Invalid URL () requested for fetching", "c"},
        // Only the web: a page may not read local files or other schemes through native code.
        {R"({"http_request_id": "d", "url": "file:///etc/passwd"})",
         "Invalid URL (file:///etc/passwd) requested for fetching", "d"},
        {R"({"http_request_id": "e", "url": "ftp://127.0.0.1/x"})", "Invalid URL (ftp://127.0.0.1/x) requested for fetching",
         "e"},
        {"{not json", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        // The answer has to be there when the message returns; there is no waiting in this loop.
        // Counting from before also shows that there is exactly one.
        auto before = commands().size();
        fetch(c.request);
        ASSERT_EQ(commands().size(), before + 1);
        Value answer = this->answer(kFetchPrefix);
        EXPECT_EQ(answer["success"], Value("false"));
        if (c.reason.empty()) EXPECT_FALSE(answer["reason"].stringValue().empty());
        else EXPECT_EQ(answer["reason"], Value(c.reason));
        // A refusal still carries a whole response object with code 0, an empty body and no
        // headers, so the page finds the same fields as after a real fetch.
        EXPECT_EQ(answer["response"]["response_code"], Value(0));
        EXPECT_EQ(answer["response"]["body"], Value(""));
        EXPECT_EQ(answer["response"]["http_request_id"], c.fetchID);
        EXPECT_EQ(answer["response"]["headers"], Value(platform::Array{}));
    }
    // A JSON value that is not an object names no fetch: no answer.
    auto before = commands().size();
    // This text parses, unlike "{not json" above, which is answered with a failure. An array
    // cannot hold an ID, and the message is dropped in silence.
    fetch("[1, 2]");
    EXPECT_EQ(commands().size(), before);
    // Asked without a path, so that a request to any address on the server would show.
    EXPECT_EQ(server_->hitCount(), 0u);
    EXPECT_EQ(handler_->adFetcherCount(), 0u);
}

TEST_F(HandlerTest, FetchRegistrationsAreNeverReplacedAndRemovalCancels) {
    auto first = DVAAdFetcher::create();
    auto second = DVAAdFetcher::create();
    handler_->setAdFetcherForFetchRequestID(first, Value("x"));
    // The ID is taken, so this call changes nothing: "x" still leads to the first fetcher, and the
    // second has no ID at all. Replacing would leave a running fetch that nobody could find by its
    // ID.
    handler_->setAdFetcherForFetchRequestID(second, Value("x"));
    EXPECT_TRUE(handler_->isFetchInProgressForFetchRequestID(Value("x")));
    EXPECT_EQ(handler_->fetchRequestIDForAdFetcher(first), Value("x"));
    EXPECT_EQ(handler_->fetchRequestIDForAdFetcher(second), std::nullopt);
    handler_->removeAdFetcherForFetchRequestID(Value("x"));
    EXPECT_FALSE(handler_->isFetchInProgressForFetchRequestID(Value("x")));
    // Without a delegate the removed fetcher has nobody left to report to.
    EXPECT_EQ(first->delegate(), nullptr);
}

TEST_F(HandlerTest, AFetchedAdThatIsNotAnObjectIsIgnored) {
    // Records the ads handed over; the other callbacks are empty because the interface has to be
    // implemented in full.
    struct Delegate : DVASDKCoreZMSGHandlerDelegate {
        void SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(const Handler&, const std::optional<std::string>&,
                                                                 const Dictionary&) override {}
        void SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(const Handler&, const std::optional<std::string>&,
                                                              const Dictionary& ad) override {
            ads.push_back(ad);
        }
        void SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(const Handler&, const std::optional<std::string>&,
                                                                           const Dictionary&) override {}
        void SDKCoreZMSGHandlerDidLoadSDKConstants(const Handler&, const Dictionary&) override {}
        void SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(const Handler&) override {}
        void SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(const Handler&, const std::string&,
                                                                           const Dictionary&) override {}
        void SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(const Handler&) override {}
        void SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(const Handler&) override {}
        std::vector<Dictionary> ads;
    };
    auto delegate = std::make_shared<Delegate>();
    handler_->setDelegate(delegate);
    // Five texts are bad in different ways: four are valid JSON of another kind, one does not
    // parse. The good one comes last, so its arrival shows that the others have had their turn.
    for (const char* text : {"[1]", "\"ad\"", "3", "null", "{broken", R"({"ad_html": "<p></p>"})"})
        send("loadAd", {{"request_id", "1"}, {"fetched_ad", text}});
    ASSERT_TRUE(waitFor([&] { return !delegate->ads.empty(); }));
    // Runs the main queue once more, so that an ad delivered late would still be counted below.
    platform::testing::spinMain();
    ASSERT_EQ(delegate->ads.size(), 1u);
    EXPECT_EQ(delegate->ads[0].get("ad_html"), Value("<p></p>"));
}

// The page's replies held by the SDK are bounded: so many wait for the main
// queue at most (the rest are dropped, and their calls time out), and a reply
// too big to take answers an ad-URL call as invalid, fails a script call,
// and is dropped otherwise.
TEST_F(HandlerTest, TheRepliesHeldAreBoundedInNumberAndSize) {
    // Keeps the order of the callbacks by request ID, with "-" for a missing one. The extra marks
    // tell whether parameters came with an invalid ad and whether a result was reported as failed.
    struct Delegate : DVASDKCoreZMSGHandlerDelegate {
        void SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(const Handler&, const std::optional<std::string>& id,
                                                                 const Dictionary&) override {
            adURLs.push_back(id.value_or("-"));
        }
        void SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(const Handler&, const std::optional<std::string>& id,
                                                              const Dictionary&) override {
            ads.push_back(id.value_or("-"));
        }
        void SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(const Handler&,
                                                                           const std::optional<std::string>& id,
                                                                           const Dictionary& parameters) override {
            // A reply over the size bound must arrive here without its parameters; the suffix
            // would show up in the comparison below if they had been passed on.
            invalid.push_back(id.value_or("-") + (parameters.empty() ? "" : " with parameters"));
        }
        void SDKCoreZMSGHandlerDidLoadSDKConstants(const Handler&, const Dictionary&) override { ++constants; }
        void SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(const Handler&) override {}
        void SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(const Handler&, const std::string& id,
                                                                           const Dictionary& arguments) override {
            // A result too big to take still reaches the delegate under its ID, with arguments
            // whose "fail" is 1, so that the script call ends in failure and does not hang.
            results.push_back(id + (arguments.get("fail").integerValue() == 1 ? " failed" : ""));
        }
        void SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(const Handler&) override {}
        void SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(const Handler&) override {}
        std::vector<std::string> adURLs, ads, invalid, results;
        int constants = 0;
    };
    auto delegate = std::make_shared<Delegate>();
    handler_->setDelegate(delegate);

    // More replies at once than are held: the first ones are handed over.
    const std::size_t sent = kDVASDKCoreMaxPendingReplies + 20;
    // The main queue does not run inside this loop, so nothing is taken off and the replies pile
    // up until the bound is met.
    for (std::size_t i = 0; i < sent; ++i) send("loadAdURL", {{"request_id", std::to_string(i)}});
    EXPECT_EQ(handler_->pendingReplyCount(), kDVASDKCoreMaxPendingReplies);
    ASSERT_TRUE(waitFor([&] { return handler_->pendingReplyCount() == 0; }));
    ASSERT_EQ(delegate->adURLs.size(), kDVASDKCoreMaxPendingReplies);
    // IDs start at 0: with N replies held the last one kept is N - 1, and the twenty from N to N +
    // 19 are lost. Newer replies never push out older ones.
    EXPECT_EQ(delegate->adURLs.back(), std::to_string(kDVASDKCoreMaxPendingReplies - 1));
    // Then they are taken again.
    send("loadAdURL", {{"request_id", "again"}});
    ASSERT_TRUE(waitFor([&] { return delegate->adURLs.back() == "again"; }));

    // Replies just within the size bound and just past it.
    const auto padded = [](std::size_t bytes, Dictionary reply) {
        // Keys count towards the size as well, so 3 is taken off for the key "pad" itself and the
        // result has exactly the wanted number of bytes. The subtraction is unsigned: bytes must
        // be at least the size of the reply plus 3.
        reply.set("pad", std::string(bytes - DVASDKCoreReplyBytes(reply) - 3, 'x'));
        return reply;
    };
    const std::size_t limit = kDVASDKCoreMaxReplyBytes;
    const std::string fetchedAd = R"({"ad_html": "<p></p>"})";
    // The bound is inclusive. A reply of exactly limit bytes is taken, one byte more is too big;
    // the pairs below check this for each kind of reply.
    send("loadAdURL", padded(limit, {{"request_id", "fits"}}));
    send("loadAdURL", padded(limit + 1, {{"request_id", "url too big"}}));
    send("loadAd", padded(limit, {{"request_id", "ad fits"}, {"fetched_ad", fetchedAd}}));
    send("loadAd", padded(limit + 1, {{"request_id", "ad too big"}, {"fetched_ad", fetchedAd}}));
    send("invalidRequest", padded(limit + 1, {{"request_id", "invalid too big"}}));
    // Constants have no request that could be answered as invalid, so an oversized message is
    // dropped, and the count must stay 0.
    send("loadSdkConstants", padded(limit + 1, {}));
    send("result", padded(limit, {{"request_id", "7"}, {"result", "{}"}}));
    send("result", padded(limit + 1, {{"request_id", "8"}, {"result", "{}"}}));
    // The three invalid ones are the oversized URL, the oversized ad and the oversized
    // invalidRequest, which remains what it was but loses its parameters.
    ASSERT_TRUE(waitFor([&] { return delegate->invalid.size() == 3 && delegate->ads.size() == 1; }));
    // Leaves time for callbacks that ought not to come, such as the oversized constants, before
    // the lists are compared.
    platform::testing::spinMain(0.1);
    EXPECT_EQ(delegate->adURLs.back(), "fits");
    EXPECT_EQ(delegate->ads, (std::vector<std::string>{"ad fits"}));
    EXPECT_EQ(delegate->invalid, (std::vector<std::string>{"url too big", "ad too big", "invalid too big"}));
    EXPECT_EQ(delegate->constants, 0);
    EXPECT_EQ(delegate->results, (std::vector<std::string>{"7", "8 failed"}));

    // Replies that each fit but not all together: those past the bytes held
    // are dropped until the main queue has taken the others.
    ASSERT_TRUE(waitFor([&] { return handler_->pendingReplyCount() == 0; }));
    delegate->adURLs.clear();
    // How many replies of the largest size fit into the bytes held together, rounded down. The
    // test meets the byte bound, and not the bound on the number, only while this stays below
    // kDVASDKCoreMaxPendingReplies.
    const std::size_t fitting = kDVASDKCoreMaxPendingReplyBytes / limit;
    // The padding makes up for IDs of different length, so each reply has exactly limit bytes. The
    // last two are the ones that no longer fit.
    for (std::size_t i = 0; i < fitting + 2; ++i) send("loadAdURL", padded(limit, {{"request_id", std::to_string(i)}}));
    EXPECT_EQ(handler_->pendingReplyCount(), fitting);
    ASSERT_TRUE(waitFor([&] { return handler_->pendingReplyCount() == 0; }));
    EXPECT_EQ(delegate->adURLs.size(), fitting);
}

TEST_F(HandlerTest, SaveStateNeedsKeyAndStateAndKeepsAVersion) {
    // Half a message writes nothing, not even the version.
    send("saveState", {{"key", "k"}});
    EXPECT_TRUE(defaults()->objectForKey(kDVASDKCoreStateDefaultsKey).isNull());
    send("saveState", {{"key", "k"}, {"state", "s1"}});
    // The value is read straight after the message, so the state has to be stored before send()
    // returns.
    EXPECT_EQ(defaults()->objectForKey(kDVASDKCoreStateDefaultsKey), Value(Dictionary{{"version", 1}, {"k", "s1"}}));
    send("saveState", {{"key", "other"}, {"state", "s2"}});
    send("saveState", {{"key", "k"}, {"state", "s3"}});
    // Saving merges into the stored dictionary: "k" takes its new state, while "other" and the
    // version stay.
    EXPECT_EQ(defaults()->objectForKey(kDVASDKCoreStateDefaultsKey),
              Value(Dictionary{{"version", 1}, {"k", "s3"}, {"other", "s2"}}));
    // A stored value of the wrong kind starts over.
    defaults()->setObjectForKey(Value("junk"), kDVASDKCoreStateDefaultsKey);
    // The string cannot be merged into, so it is replaced by a new dictionary with the version and
    // this one key. What was saved before it is not brought back.
    send("saveState", {{"key", "k"}, {"state", "s4"}});
    EXPECT_EQ(defaults()->objectForKey(kDVASDKCoreStateDefaultsKey), Value(Dictionary{{"version", 1}, {"k", "s4"}}));
}

TEST_F(HandlerTest, AppSettingsAreWrittenOnlyFromASuccessfulAnswerWithStatusOne) {
    // Created before the first write, so that the publisher's value is counted too.
    ChangeCounter changes;
    auto configuration = DVAApplication::sharedInstance()->configuration();
    // Keys no earlier test of the process stored.
    const std::string a = freshName("a");
    const std::string owned = freshName("owned");
    // The last case sends a server value for this key; the publisher's priority has to win over
    // it.
    configuration->setObjectForKeyPriority(Value("publisher"), owned, kDVAConfigurationPublisherPriority);
    // Good settings with status 1. The first two cases use them, so that only isSuccessful or
    // errorMessage can be the cause of the refusal.
    const std::string settings = R"({"status": 1, ")" + a + R"(": "x"})";
    struct Case {
        Dictionary message;
        bool applied;
    };
    // The applied case has to stand last: the key is not cleared between cases, and once written
    // it would make a later refusal look like a success. "YES" counts as true here, while an
    // errorMessage refuses the settings even if isSuccessful is "true".
    const std::vector<Case> cases{
        {{{"isSuccessful", "false"}, {"appSettingsJson", settings}}, false},
        {{{"isSuccessful", "true"}, {"errorMessage", "no"}, {"appSettingsJson", settings}}, false},
        {{{"isSuccessful", "true"}, {"appSettingsJson", R"({"status": 2, ")" + a + R"(": "x"})"}}, false},
        {{{"isSuccessful", "true"}, {"appSettingsJson", R"([1])"}}, false},
        {{{"isSuccessful", "true"}, {"appSettingsJson", "{bad"}}, false},
        {{{"isSuccessful", "YES"}, {"appSettingsJson", R"({"status": 1, ")" + a + R"(": "x", ")" + owned + R"(": "server"})"}},
         true},
    };
    for (const auto& c : cases) {
        send("appSettingsFetched", c.message);
        EXPECT_EQ(configuration->objectForKeyedSubscript(a).isNull(), !c.applied) << c.message.get("appSettingsJson").stringValue();
    }
    EXPECT_EQ(configuration->objectForKeyedSubscript(owned), Value("publisher"));
    // The status only decides whether the answer is used; it is not stored as a setting.
    EXPECT_TRUE(configuration->objectForKeyedSubscript("status").isNull());
    // This mark and the time stamp come with the batch that was applied. The time stamp has to be
    // a date, as the age of the settings is worked out from it.
    EXPECT_EQ(configuration->objectForKeyedSubscript("app_config_refreshed_since_app_start"), Value(true));
    EXPECT_TRUE(configuration->objectForKeyedSubscript("app_config_last_refresh_timestamp").isDate());
    EXPECT_TRUE(changes.waitFor(2));  // the publisher's value, then the one batch of settings
}

TEST_F(HandlerTest, ADownloadReportsRunningThenSucceedWithItsFile) {
    const std::string url = server_->baseURL() + "/mads/zma?slotname=unit/file";
    send("cacheResource", {{"request_id", "r1"}, {"url", url}, {"cache_id", "c1"}, {"headers", R"({"X-A": "1"})"}});
    // The download is registered by the time the message returns, before any answer from the
    // server.
    EXPECT_EQ(handler_->resourceCacheCount(), 1u);
    ASSERT_TRUE(waitFor([&] { return handler_->resourceCacheCount() == 0; }));
    std::vector<Value> reports = answers(kCachePrefix);
    // There may be more than one "running" report, so only the first and the last are looked at.
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front()["cache"]["status"], Value("running"));
    const Value& last = reports.back();
    EXPECT_EQ(last["cache"]["status"], Value("succeed")) << last["error"].stringValue();
    EXPECT_EQ(last["cache"]["cache_id"], Value("c1"));
    EXPECT_TRUE(last["environment"].asDictionary()->contains("disk_free_bytes"));
    const std::string fileURL = last["file"]["fileurl"].stringValue();
    ASSERT_FALSE(fileURL.empty());
    EXPECT_GT(last["file"]["size"].integerValue(), 0);
    EXPECT_GT(last["file"]["creation_timestamp_in_seconds"].integerValue(), 0);
    EXPECT_EQ(server_->hits("/mads/zma").size(), 1u);

    // Its state on request, then its removal.
    send("resourceStatusCheck", {{"request_id", "r2"}, {"fileurl", fileURL}, {"cache_id", "c1"}});
    // A finished download is no longer running, and its file is there, which gives "not_running".
    // A file that is not there gives "failed" instead.
    Value status = answer(kCachePrefix);
    EXPECT_EQ(status["cache"]["status"], Value("not_running"));
    EXPECT_EQ(status["file"]["fileurl"], Value(fileURL));
    const std::string path = *platform::URL::create(fileURL)->path();
    EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(path));
    // The file is identified by its URL alone, and it has to be gone when the message returns.
    send("removeResource", {{"fileurl", fileURL}});
    EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(path));
}

TEST_F(HandlerTest, DownloadsAndFileRequestsThePageMayNotMakeAreIgnored) {
    // Bad headers, a local file, another scheme, a missing cache ID: nothing starts, nothing is said.
    send("cacheResource", {{"request_id", "r1"}, {"url", adURL("u")}, {"cache_id", "c"}, {"headers", "{bad"}});
    send("cacheResource", {{"request_id", "r2"}, {"url", "file:///etc/hosts"}, {"cache_id", "c"}});
    send("cacheResource", {{"request_id", "r3"}, {"url", "data:text/plain,x"}, {"cache_id", "c"}});
    // Without a cache ID the page could not assign the reports to a download, so none is started
    // although the URL is a good one.
    send("cacheResource", {{"request_id", "r4"}, {"url", adURL("u")}});
    EXPECT_EQ(handler_->resourceCacheCount(), 0u);

    // Files outside the SDK's cache directory are neither inspected nor removed.
    const std::string outside = platform::testing::containerDirectory() + "/keep.zcache";
    std::ofstream(outside) << "x";
    // Lies below the cache directory but not directly in it; only files directly inside may be
    // touched.
    const std::string nested = cacheDirectory() + "/sub";
    std::filesystem::create_directories(nested);
    std::ofstream(nested + "/deep.zcache") << "x";
    // The third path begins with the cache directory and leaves it again through "..". A
    // comparison of the beginning of the path alone would let it pass.
    for (const std::string& path :
         {outside, nested + "/deep.zcache", cacheDirectory() + "/../" + std::filesystem::path(outside).filename().string()}) {
        const std::string url = platform::URL::fileURL(path)->absoluteString();
        send("resourceStatusCheck", {{"request_id", "s"}, {"fileurl", url}, {"cache_id", "c"}});
        send("removeResource", {{"fileurl", url}});
    }
    // Covers the refused downloads above as well: the page has received no command since the start
    // of the test.
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::exists(nested + "/deep.zcache"));
    // A download started by mistake would need the main queue to reach the server, so it gets that
    // chance before the hits are counted.
    platform::testing::spinMain();
    EXPECT_EQ(server_->hitCount(), 0u);

    // Inside it, a file that is not there reports "failed" with the cache ID as sent.
    send("resourceStatusCheck",
         {{"request_id", "s"}, {"fileurl", platform::URL::fileURL(cacheDirectory() + "/none.zcache")->absoluteString()},
          {"cache_id", "c9"}});
    Value report = answer(kCachePrefix);
    // The whole dictionary is compared, so no further field may be added for a missing file.
    EXPECT_EQ(report["cache"], Value(Dictionary{{"cache_id", "c9"}, {"status", "failed"}}));
    // The file part is present but empty, without even the URL that was asked for.
    EXPECT_EQ(report["file"], Value(Dictionary{}));
}

TEST_F(HandlerTest, CleanupRemovesTheCacheDirectory) {
    const std::string file = cacheDirectory() + "/a.zcache";
    // Written directly and unknown to the handler, so the cleanup has to go by the directory and
    // not by the downloads it has tracked.
    std::ofstream(file) << "x";
    send("cleanupCacheDirectory");
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
