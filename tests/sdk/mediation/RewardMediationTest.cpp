// Reward-based video mediation: the shared reward-based video ad given a
// mediation response (through the request's "_ad" extras, so no SDK core
// page is involved) sets every adapter up at once through persistent
// per-class connectors, asks the networks in server order within the
// response's time-out (on the manual clock), reports fill statuses ordered by
// allocation id to the reference server's sinks, applies the response's
// reward, and sets adapters up early from the app settings. Registered
// reward-only test adapters answer as each test scripts them.
#include "tests/sdk/formats/RewardTestSupport.h"
#include "tests/sdk/mediation/MediationTestSupport.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/ad/DVAAutoClickProtection.h"
#include "sdk/ad/DVARequest+Mediation.h"
#include "sdk/adapters/DVAMAdapterCustomEvents.h"
#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"
#include "sdk/formats/DVARewardBasedVideoAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVALocation.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkAdapter.h"
#include "sdk/mediation/DVAMRewardBasedVideoAdNetworkConnector.h"
#include "sdk/startup/DVACategories.h"
#include "sdk/values/DVAAdReward.h"
#include "sdk/values/DVAExtras.h"
#include "sdk/values/DVARequestError.h"

#include <regex>

using namespace std::chrono_literals;
using namespace mediationtest;

namespace {

// These names serve as registered class names, as keys of the script tables and as the class names
// in the responses. Some tests spell them out inside JSON text (the ten-thousand-network response,
// the custom event data, the app settings), so a renamed constant must be changed there as well.
constexpr const char* kRewardA = "KestraneRewardVideoAdapterA";
constexpr const char* kRewardB = "KestraneRewardVideoAdapterB";
// Sets up only through the older call with a user ID.
constexpr const char* kRewardUserIDSetUp = "KestraneRewardVideoUserIDAdapter";
// The app's own reward-video class, named by custom event networks.
constexpr const char* kRewardCustomEvent = "KestraneRewardCustomEvent";
// The ad unit of the loads in this fixture; the impression ping is expected to carry it as
// "ad_loc".
constexpr const char* kUnit = "unit/reward-mediation";

// Declared ahead because a script takes the adapter it drives, while the adapter class itself
// holds tables of such scripts.
class RewardTestAdapter;
using RewardScript = std::function<void(RewardTestAdapter&)>;

// A scripted network adapter that stands for several registered classes at once: only the name and
// the set-up flag tell its instances apart. It writes down the calls it gets from the connector
// and answers either from a script found by its name or when a test calls one of the answer
// methods below.
class RewardTestAdapter : public platform::Object, public DVAMRewardBasedVideoAdNetworkAdapter {
public:
    RewardTestAdapter(std::string name, bool userIDSetUp) : name_(std::move(name)), userIDSetUp_(userIDSetUp) {}
    std::string className() const override { return name_; }

    // Keeps the connector weakly, and puts a strong reference to itself into live(). A test can
    // therefore still inspect an adapter, or have it answer late, after the ad object has dropped
    // it. shared_from_this needs an owner in a shared_ptr, which the factory in
    // registerRewardAdapters provides.
    void initWithRewardBasedVideoAdNetworkConnector(
        const std::shared_ptr<DVAMRewardBasedVideoAdNetworkConnector>& connector) override {
        connector_ = connector;
        live().push_back(std::static_pointer_cast<RewardTestAdapter>(shared_from_this()));
    }
    bool setUp() override {
        // Refusing without writing anything down makes the caller fall back to setUpWithUserID, so
        // such an adapter's first entry is "set up with user (nil)" when the request has no user
        // ID.
        if (userIDSetUp_) return false;
        // The call is noted before its script runs. A script may answer at once, and that answer
        // can lead to further calls on this adapter, which must then come later in the list.
        calls.push_back("set up");
        run(setUpScripts());
        return true;
    }
    bool setUpWithUserID(const std::optional<std::string>& userID) override {
        // The user ID becomes part of the entry, so count("set up") does not find this one; a
        // missing ID is written as "(nil)".
        calls.push_back("set up with user " + userID.value_or("(nil)"));
        run(setUpScripts());
        return true;
    }
    void requestRewardBasedVideoAd() override {
        // Unlike set-up, a request without a script gets no answer. The network then stays silent
        // until the test answers for it or the time-out ends its turn.
        calls.push_back("request");
        run(requestScripts());
    }
    void presentRewardBasedVideoAdWithRootViewController(const platform::ViewControllerPtr& controller) override {
        calls.push_back("present");
        presentedFrom = controller;
    }
    // Only noted: the weak connector is kept, so a test can let a stopped adapter go on answering
    // and check that nobody hears it.
    void stopBeingDelegate() override { calls.push_back("stop"); }

    // ---- Answers, as a network's SDK would give them.
    std::shared_ptr<DVAMRewardBasedVideoAdNetworkConnector> connector() const { return connector_.lock(); }
    // The answer methods pass this adapter as the sender, by which the connector can tell its own
    // adapter from another. When the connector is gone the weak reference yields null and the
    // answer is dropped.
    void didSetUp() {
        if (auto c = connector()) c->adapterDidSetUpRewardBasedVideoAd(this);
    }
    void failSetUp() {
        if (auto c = connector()) c->adapterDidFailToSetUpRewardBasedVideoAdWithError(this, platform::Error("net", 42));
    }
    void fill() {
        if (auto c = connector()) c->adapterDidReceiveRewardBasedVideoAd(this);
    }
    // The code decides the status reported for the network: in the tests below kDVAErrorNoFill
    // turns into status 1 and code 3 into status 6.
    void failLoad(std::int64_t code) {
        if (auto c = connector()) c->adapterDidFailToLoadRewardBasedVideoAdwithError(this, platform::Error("net", code));
    }
    void reward(const std::shared_ptr<DVAAdReward>& reward) {
        if (auto c = connector()) c->adapterDidRewardUserWithReward(this, reward);
    }
    void open() {
        if (auto c = connector()) c->adapterDidOpenRewardBasedVideoAd(this);
    }
    void start() {
        if (auto c = connector()) c->adapterDidStartPlayingRewardBasedVideoAd(this);
    }
    void click() {
        if (auto c = connector()) c->adapterDidGetAdClick(this);
    }
    void close() {
        if (auto c = connector()) c->adapterDidCloseRewardBasedVideoAd(this);
    }
    void leave() {
        if (auto c = connector()) c->adapterWillLeaveApplication(this);
    }

    // What each class does when set up (reports success at once by default)
    // and when asked for an ad (nothing: the test answers), for adapters made from then on.
    static std::map<std::string, RewardScript>& setUpScripts() {
        // The table lives on the heap until the process ends and the fixture's SetUp empties it.
        // Scripts are looked up when a call arrives, so a new entry also changes an adapter that
        // already exists: the first test below makes A fail its first request and fill its second
        // by replacing the entry in between.
        static auto* table = new std::map<std::string, RewardScript>();
        return *table;
    }
    static std::map<std::string, RewardScript>& requestScripts() {
        static auto* table = new std::map<std::string, RewardScript>();
        return *table;
    }
    static std::vector<std::shared_ptr<RewardTestAdapter>>& live() {
        // Holds strong references in the order in which the adapters were given their connector.
        // Without them an adapter dropped by its connector could be destroyed before a test has
        // looked at its calls.
        static auto* all = new std::vector<std::shared_ptr<RewardTestAdapter>>();
        return *all;
    }
    static std::vector<std::shared_ptr<RewardTestAdapter>> made(const std::string& name) {
        // Keeps the order of live(), so with two adapters of one class index 0 is the older one
        // and back() the one made last.
        std::vector<std::shared_ptr<RewardTestAdapter>> found;
        for (const auto& adapter : live())
            if (adapter->name_ == name) found.push_back(adapter);
        return found;
    }
    // For tests that expect one adapter of the class. Any other number is a non-fatal failure:
    // with none the result is null, with several it is the newest, so callers check the pointer
    // before they go on where it may be missing.
    static std::shared_ptr<RewardTestAdapter> only(const std::string& name) {
        auto found = made(name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? nullptr : found.back();
    }
    // Compares whole entries, so "set up" does not count "set up with user (nil)".
    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    std::vector<std::string> calls;
    platform::ViewControllerPtr presentedFrom;

private:
    void run(std::map<std::string, RewardScript>& scripts) {
        // Tells three cases apart. Without an entry a set-up succeeds at once and a request stays
        // unanswered; an entry holding an empty function does nothing; any other entry is run. A
        // test that wants a set-up to stay pending must therefore enter a script that does
        // nothing, since leaving the entry out means success.
        auto found = scripts.find(name_);
        if (found == scripts.end()) {
            // The address of the table tells whether this run is a set-up or a request, so both
            // tables must be passed by reference and not as copies.
            if (&scripts == &setUpScripts()) didSetUp();
            return;
        }
        if (found->second) found->second(*this);
    }
    std::string name_;
    bool userIDSetUp_;
    std::weak_ptr<DVAMRewardBasedVideoAdNetworkConnector> connector_;
};

void registerRewardAdapters() {
    auto& registry = platform::ClassRegistry::shared();
    for (const char* name : {kRewardA, kRewardB, kRewardUserIDSetUp, kRewardCustomEvent}) {
        // Of the four classes only this one refuses the plain set-up call and has to be set up
        // with a user ID.
        const bool userID = std::string(name) == kRewardUserIDSetUp;
        registry.registerClass({name, "Object",
                                [name, userID] {
                                    // The factory keeps just the pointer to the name, which works
                                    // because the names are string literals and last as long as
                                    // the process. The adapter must be made by make_shared, or
                                    // shared_from_this would fail when it is given its connector.
                                    return std::static_pointer_cast<platform::Object>(
                                        std::make_shared<RewardTestAdapter>(name, userID));
                                },
                                {kDVAMRewardBasedVideoAdNetworkAdapterProtocol},
                                {}});
    }
}

using rewardtest::RewardRecorder;

// Gives each test a server, a manual clock, a recorder as the ad's delegate and an ad object.
// Tests build a response as JSON text, load it through ad_, then compare three things: the
// recorder's events, the adapters' calls and the pings that reached the server.
class RewardMediationTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTestAdapters();
        registerRewardAdapters();
        // Adapters and scripts sit in static tables that outlive a test. They must be emptied
        // before anything is loaded, or only() would also count the adapters of the test before.
        RewardTestAdapter::live().clear();
        RewardTestAdapter::setUpScripts().clear();
        RewardTestAdapter::requestScripts().clear();
        platform::Error error;
        server_ = adserver::AdServer::start({}, &error);
        ASSERT_TRUE(server_) << error.description();
        // The SDK must accept this server's certificate before a ping can reach it, and the base
        // URL below points the SDK at it. The override is process-wide, so TearDown takes it back.
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server_->certificatePEM());
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server_->baseURL());
        // ad_ must hold the object under test by now. EarlySetUpTest relies on this and exchanges
        // it before calling this method.
        ad_->setDelegate(recorder_);
    }
    void TearDown() override {
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt);
        // Connectors, adapters and pending time-outs hold the ad object weakly: it goes with its owner.
        std::weak_ptr<DVARewardBasedVideoAd> ad = ad_;
        // Compared before the reset, which clears ad_. The shared instance is held elsewhere and
        // outlives the test, so only an ad object of the test's own can be expected to expire; a
        // strong reference kept by a connector, adapter or pending time-out would make that check
        // fail.
        const bool shared = ad_ == DVARewardBasedVideoAd::sharedInstance();
        ad_.reset();
        if (!shared) {
            EXPECT_TRUE(ad.expired());
        }
    }

    // A network whose fill pings carry its id and the fill-status string.
    std::string filling(const std::string& id, const std::string& adapter, const std::string& extra = "") {
        // The two @...@ macros are filled in when the ping is sent: for filling("b", kRewardB) the
        // hit carries net=b, and its st value names the networks tried so far. "extra" is the text
        // of further JSON members without a leading comma, which is added here only when there is
        // something to follow it.
        return network(id, adapter,
                       R"("fill_urls": [")" + server_->baseURL() + R"(/sink/fill?net=@zw_adnetid@&st=@zw_adnetstatus@"])" +
                           (extra.empty() ? "" : ", " + extra));
    }
    // Settings whose no-fill pings carry the fill-status string.
    std::string settings(const std::string& extra = "") {
        // Takes "extra" in the same form as filling does. The closing brace comes last, so the
        // extra members end up inside the settings object.
        return R"({"nofill_urls": [")" + server_->baseURL() + R"(/sink/nofill?st=@zw_adnetstatus@"])" +
               (extra.empty() ? "" : ", " + extra) + "}";
    }
    static DVARequestPtr requestWithResponse(const std::string& body, const platform::Dictionary& headers) {
        // Puts the body as a string under "_ad"/"ad_json" and the headers beside it under
        // "_adHeaders". The response is thus parsed from text on its way through the load, as the
        // cases with malformed text need.
        auto extras = DVAExtras::create();
        extras->setAdditionalParameters(platform::Dictionary{
            {"_ad", platform::Dictionary{{"ad_json", body}}},
            {"_adHeaders", headers},
        });
        auto request = DVARequest::request();
        request->registerAdNetworkExtras(extras);
        return request;
    }
    static platform::Dictionary mediationHeaders() {
        // Both headers are needed: a response that is not marked "1", or whose content type is not
        // JSON, is refused as invalid, as the test of unusable responses shows.
        return platform::Dictionary{{"x-zoro-mediation", "1"}, {"content-type", "application/json; charset=utf-8"}};
    }
    // Starts a load of the response and waits until its mediation has begun (or the load ended).
    bool start(const std::string& body, const platform::Dictionary& headers = mediationHeaders()) {
        // Counted before the load call, so that an answer given while the call is still running is
        // seen as a new one. Waiting for an answer as well as for the ad keeps a load that fails
        // early from holding up the test.
        const long answers = recorder_->answers();
        ad_->loadRequestWithAdUnitID(requestWithResponse(body, headers), kUnit);
        return platform::testing::runMainUntil(
            [&] { return ad_->ad() != nullptr || recorder_->answers() > answers; });
    }
    // Loads and waits for the load's answer.
    bool load(const std::string& body, const platform::Dictionary& headers = mediationHeaders()) {
        // This count is taken before start(), because a response whose adapters answer at once may
        // be finished by the time start() returns. A failure is an answer too, so true does not
        // mean that an ad was received; tests check the recorder's events for that.
        const long answers = recorder_->answers();
        return start(body, headers) && waitFor([&] { return recorder_->answers() > answers; });
    }
    static bool waitFor(const std::function<bool()>& predicate) {
        // Runs the main queue but does not move the manual clock. A time-out falls due only when a
        // test advances clock_, so waiting alone does not end a silent network's turn.
        return platform::testing::runMainUntil(predicate);
    }
    bool waitForHits(const std::string& path, std::size_t count) {
        // Satisfied by more hits than asked for. A test that needs an exact number has to compare
        // hitCount afterwards.
        return waitFor([&] { return server_->hitCount(path) >= count; });
    }
    // The index picks one of several hits on the path, counted from 0. Hits pile up over the loads
    // of a test unless it clears them, so a second load's ping is found at index 1.
    std::string parameter(const std::string& path, const std::string& name, std::size_t index = 0) {
        return hitParameter(*server_, path, name, index);
    }

    // Declared first so that it is in place before the ad object below is created and is taken
    // down after it; members are built in this order and destroyed in reverse.
    platform::testing::ManualClockScope clock_;
    std::unique_ptr<adserver::AdServer> server_;
    // An ad object of the test's own, so nothing carries over from another test in the same process.
    std::shared_ptr<DVARewardBasedVideoAd> ad_ = DVARewardBasedVideoAd::create();
    std::shared_ptr<RewardRecorder> recorder_ = std::make_shared<RewardRecorder>();
};

TEST_F(RewardMediationTest, AllAdaptersSetUpAtOnceTheFirstToFillWinsAndOnlyItIsHeard) {
    // Both scripts answer from inside the request, so A's failure passes the turn to B without any
    // help from the test.
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.failLoad(kDVAErrorNoFill); };
    RewardTestAdapter::requestScripts()[kRewardB] = [](RewardTestAdapter& b) { b.fill(); };
    // Both networks carry the same sink templates, and the id filled in for the macro shows whose
    // event caused a ping.
    const std::string sinks = R"("video_start_urls": [")" + server_->baseURL() + R"(/sink/start?net=@zw_adnetid@"], )" +
                              R"("video_complete_urls": [")" + server_->baseURL() + R"(/sink/rewarded?net=@zw_adnetid@"])";
    ASSERT_TRUE(load(response({filling("a", kRewardA, sinks), filling("b", kRewardB, sinks)}, settings())));
    ASSERT_EQ(recorder_->events, std::vector<std::string>{"received"});
    auto a = RewardTestAdapter::only(kRewardA);
    auto b = RewardTestAdapter::only(kRewardB);
    ASSERT_TRUE(a && b);
    // Both were set up before either was asked.
    EXPECT_EQ(a->calls, (std::vector<std::string>{"set up", "request"}));
    EXPECT_EQ(b->calls, (std::vector<std::string>{"set up", "request"}));
    EXPECT_TRUE(ad_->isReady());
    EXPECT_EQ(ad_->adNetworkClassName(), std::optional<std::string>(kRewardB));
    // A network that was asked and had no ad keeps its connector, which the second load below
    // depends on. A failed set-up, in contrast, removes it.
    EXPECT_EQ(ad_->connectors().size(), 2u);
    EXPECT_TRUE(ad_->pendingSetUpConnectorsTimestamp().empty());
    // The winner's fill ping carries the statuses of the networks asked, in server order.
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(parameter("/sink/fill", "net"), "b");
    // A status is the allocation id, a dot and a number. A was asked and had no ad, giving 1, and
    // B filled, giving 0; B's own result is already included in the ping its fill sends.
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a.1_alloc-b.0");

    // Presenting sends the winner's impression ping and has its adapter present.
    auto root = platform::ViewController::create();
    ad_->presentFromRootViewController(root);
    EXPECT_EQ(b->presentedFrom, root);
    EXPECT_EQ(a->count("present"), 0);
    ASSERT_TRUE(waitForHits("/imp", 1));
    EXPECT_EQ(parameter("/imp", "ad_network_id"), "b");
    EXPECT_EQ(parameter("/imp", "ad_loc"), kUnit);

    // The loser's events reach nobody; the winner's do, with their pings.
    a->open();
    a->reward(DVAAdReward::createWithRewardTypeRewardAmount("coins", platform::Decimal(9)));
    b->open();
    b->start();
    b->click();
    b->reward(DVAAdReward::createWithRewardTypeRewardAmount("coins", platform::Decimal(2)));
    b->leave();
    b->close();
    // The click adds no entry to this list and is checked through its ping further down. The
    // reward of 2 coins is B's, not the 9 of A.
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"received", "open", "start", "reward coins 2", "leave",
                                                           "close"}));
    ASSERT_TRUE(waitForHits("/sink/start", 1));
    // Looks for B's id and not just for the path, as A's configuration has the same sink and A
    // reported a reward as well.
    ASSERT_TRUE(waitFor([&] { return server_->hitCount("/sink/rewarded", "net=b") > 0; }));
    ASSERT_TRUE(waitForHits("/clk", 1));
    EXPECT_EQ(parameter("/clk", "ad_network_id"), "b");
    EXPECT_EQ(server_->hitCount("/sink/start"), 1u);
    EXPECT_EQ(parameter("/sink/start", "net"), "b");

    // The next response reuses both connectors: no adapter is made or set up again.
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.fill(); };
    ASSERT_TRUE(load(response({filling("a2", kRewardA), filling("b2", kRewardB)}, settings())));
    EXPECT_EQ(recorder_->events.back(), "received");
    EXPECT_EQ(RewardTestAdapter::made(kRewardA).size(), 1u);
    EXPECT_EQ(RewardTestAdapter::made(kRewardB).size(), 1u);
    // One "set up" followed by two requests shows that the adapter was kept over both responses.
    EXPECT_EQ(a->calls, (std::vector<std::string>{"set up", "request", "request"}));
    EXPECT_EQ(b->count("set up"), 1);
    // Rebound to this response's network: its pings name it.
    EXPECT_EQ(ad_->receivedConnector()->adNetworkConfig()->networkID(), "a2");
    EXPECT_EQ(ad_->adNetworkClassName(), std::optional<std::string>(kRewardA));
}

// Covers four ways of not delivering, in server order: x has no such class (status 3), A has no ad
// (1), the user-ID adapter fails with code 3 (6), and B lets its time-out pass (2).
TEST_F(RewardMediationTest, WhenNoNetworkFillsTheNoFillPingCarriesEveryStatusInServerOrder) {
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.failLoad(kDVAErrorNoFill); };
    RewardTestAdapter::requestScripts()[kRewardUserIDSetUp] = [](RewardTestAdapter& u) { u.failLoad(3); };
    // B is silent and times out.
    ASSERT_TRUE(start(response({filling("x", "KestraneNoSuchAdapter"), filling("a", kRewardA),
                                filling("u", kRewardUserIDSetUp), filling("b", kRewardB)},
                               settings(R"("ad_network_timeout_millis": 4000)"))));
    auto b = RewardTestAdapter::only(kRewardB);
    // The clock is moved only after B has been asked, so that B's own turn is running when the 4
    // seconds pass. The three networks before it need no clock: each of them ends its turn at
    // once.
    ASSERT_TRUE(waitFor([&] { return b && b->count("request") == 1; }));
    EXPECT_EQ(recorder_->answers(), 0);
    // Just past the 4000 ms of the settings, so a time-out that is due at exactly 4 seconds has
    // fallen due.
    clock_.advance(4.01s);
    ASSERT_TRUE(waitFor([&] { return recorder_->answers() == 1; }));
    ASSERT_EQ(recorder_->failures.size(), 1u);
    EXPECT_EQ(recorder_->failures[0].code, kDVAErrorMediationNoFill);
    EXPECT_EQ(recorder_->failures[0].localizedDescription(), "No ad returned from any ad server.");
    EXPECT_FALSE(ad_->isReady());
    // The older set-up call is used, with no user ID.
    EXPECT_EQ(RewardTestAdapter::only(kRewardUserIDSetUp)->calls[0], "set up with user (nil)");
    ASSERT_TRUE(waitForHits("/sink/nofill", 1));
    // Networks that were not asked for an ad are listed too: x stands first with status 3 although
    // no adapter was made for it.
    EXPECT_EQ(statuses(parameter("/sink/nofill", "st")), "alloc-x.3_alloc-a.1_alloc-u.6_alloc-b.2");
    EXPECT_EQ(server_->hitCount("/sink/fill"), 0u);
    EXPECT_EQ(server_->hitCount("/nofill"), 0u) << "the response's no-fill templates replace the built-in one";
}

// The time-out covers the whole turn, waiting for set-up included. With 3000 ms, a set-up finished
// after 2.5 s leads to a request that A fills, so only A has a status. Without one, A's turn ends
// after 3 s with status 2 and B fills.
TEST_F(RewardMediationTest, APendingSetUpWaitsWithinTheTimeOut) {
    struct Case {
        const char* name;
        double setUpAfter;  // seconds; negative: never
        std::vector<std::string> events;
        const char* statuses;
    } cases[] = {
        {"set up in time", 2.5, {"received"}, "alloc-a.0"},
        {"never set up", -1, {"received"}, "alloc-a.2_alloc-b.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case in a fresh ad object's world: adapters made anew.
        RewardTestAdapter::live().clear();
        // A script that does nothing keeps A's set-up pending; without the entry it would succeed
        // at once and there would be no wait to test.
        RewardTestAdapter::setUpScripts()[kRewardA] = [](RewardTestAdapter&) {};
        RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.fill(); };
        RewardTestAdapter::requestScripts()[kRewardB] = [](RewardTestAdapter& b) { b.fill(); };
        auto ad = DVARewardBasedVideoAd::create();
        auto recorder = std::make_shared<RewardRecorder>();
        ad->setDelegate(recorder);
        // Hits from the case before would satisfy the wait for a ping and be read at index 0 in
        // place of this case's.
        server_->clearHits();
        ad->loadRequestWithAdUnitID(requestWithResponse(response({filling("a", kRewardA), filling("b", kRewardB)},
                                                                 settings(R"("ad_network_timeout_millis": 3000)")),
                                                        mediationHeaders()),
                                    kUnit);
        // From here on A's turn has begun and its time-out is running, although A itself has not
        // been asked yet.
        ASSERT_TRUE(waitFor([&] { return ad->requestingConnector() != nullptr; }));
        auto a = RewardTestAdapter::only(kRewardA);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->count("request"), 0) << "asked before its set-up finished";
        // Pending set-ups are kept under the adapter's class name, the same key as for the
        // connectors.
        EXPECT_EQ(ad->pendingSetUpConnectorsTimestamp().count(kRewardA), 1u);
        if (c.setUpAfter >= 0) {
            clock_.advance(platform::Seconds(c.setUpAfter));
            platform::testing::spinMain(0.05);
            a->didSetUp();
            // The request goes out from within didSetUp, so it can be checked without running the
            // main queue.
            EXPECT_EQ(a->count("request"), 1);
        } else {
            clock_.advance(2.99s);
            // Gives a time-out that is wrongly due the chance to fire before the recorder is
            // checked. The next step brings the clock to 2.99 + 0.02 = 3.01 s, just beyond the
            // limit.
            platform::testing::spinMain(0.05);
            EXPECT_EQ(recorder->answers(), 0) << "timed out early";
            clock_.advance(0.02s);
        }
        ASSERT_TRUE(waitFor([&] { return recorder->answers() == 1; }));
        EXPECT_EQ(recorder->events, c.events);
        ASSERT_TRUE(waitForHits("/sink/fill", 1));
        EXPECT_EQ(statuses(parameter("/sink/fill", "st")), c.statuses);
        ad->setDelegate({});
    }
}

// The clock stands 1.01 s after the set-up began when the second load starts, which is more than
// the 1000 ms allowed. The old adapter is told to stop and a new one is made, while the first load
// has already ended without an ad.
TEST_F(RewardMediationTest, ASetUpPendingLongerThanTheTimeOutIsDroppedAtTheNextResponse) {
    RewardTestAdapter::setUpScripts()[kRewardA] = [](RewardTestAdapter&) {};
    const std::string body = response({filling("a", kRewardA)}, settings(R"("ad_network_timeout_millis": 1000)"));
    ASSERT_TRUE(start(body));
    clock_.advance(1.01s);
    ASSERT_TRUE(waitFor([&] { return recorder_->answers() == 1; }));
    ASSERT_EQ(recorder_->failures.size(), 1u);
    EXPECT_EQ(recorder_->failures[0].code, kDVAErrorMediationNoFill);
    auto stale = RewardTestAdapter::only(kRewardA);
    ASSERT_TRUE(stale);

    // Within the time-out a pending set-up is kept; beyond it, the next response drops it.
    RewardTestAdapter::setUpScripts()[kRewardA] = [](RewardTestAdapter& a) { a.didSetUp(); };
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.fill(); };
    ASSERT_TRUE(load(body));
    EXPECT_EQ(recorder_->events.back(), "received");
    ASSERT_EQ(RewardTestAdapter::made(kRewardA).size(), 2u);
    // made() lists adapters in the order of their creation, so index 1 is the one from the second
    // load.
    auto fresh = RewardTestAdapter::made(kRewardA)[1];
    EXPECT_EQ(stale->calls, (std::vector<std::string>{"set up", "stop"}));
    EXPECT_EQ(fresh->calls, (std::vector<std::string>{"set up", "request"}));
    // The dropped adapter's late set-up reaches nobody.
    stale->didSetUp();
    // The dropped adapter still has its script and its voice. A count of one "received" shows that
    // its late fill adds nothing to the answer of the new adapter.
    stale->fill();
    EXPECT_EQ(stale->count("request"), 0);
    EXPECT_EQ(recorder_->count("received"), 1);
}

// Two networks of one adapter class share a connector, which is queued twice
// and asked on each turn. A time-out left from its first turn must not end
// its second one, and an answer that comes while it has no request out (its
// turn waits for set-up) is not taken as the answer to that turn.
TEST_F(RewardMediationTest, AConnectorsEarlierTurnNeitherTimesOutNorAnswersALaterOne) {
    // Timeline in seconds: A fails at 0 and B is asked; B fails at 6 and A's second turn starts,
    // due to end at 16. At 10.5 the time-outs of A's first turn and of B's turn have passed, but
    // the running turn is only 4.5 old. The counter makes A fail its first request and stay silent
    // on the second.
    int requests = 0;
    RewardTestAdapter::requestScripts()[kRewardA] = [&](RewardTestAdapter& a) {
        if (++requests == 1) a.failLoad(kDVAErrorNoFill);
    };
    ASSERT_TRUE(start(response({filling("a1", kRewardA), filling("b", kRewardB), filling("a2", kRewardA)},
                               settings(R"("ad_network_timeout_millis": 10000)"))));
    auto a = RewardTestAdapter::only(kRewardA);
    auto b = RewardTestAdapter::only(kRewardB);
    ASSERT_TRUE(a && b);
    // Three networks but two connectors, because connectors are kept per adapter class and not per
    // network.
    EXPECT_EQ(ad_->connectors().size(), 2u);
    ASSERT_TRUE(waitFor([&] { return b->count("request") == 1; }));
    // B answers late in its turn; A's second turn starts 6 s after its first.
    clock_.advance(6s);
    platform::testing::spinMain(0.05);
    b->failLoad(kDVAErrorNoFill);
    EXPECT_EQ(a->count("request"), 2);
    // The first turn's time-out falls due now: the second turn goes on.
    clock_.advance(4.5s);
    platform::testing::spinMain(0.1);
    EXPECT_EQ(recorder_->answers(), 0) << "an earlier turn's time-out ended this one";
    a->fill();
    ASSERT_TRUE(waitFor([&] { return recorder_->answers() == 1; }));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"received"});
    // The shared connector must carry the configuration of the turn it is in. It was a1's first,
    // and the ping and the reported network have to name a2.
    EXPECT_EQ(ad_->receivedConnector()->adNetworkConfig()->networkID(), "a2");
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    // One class can appear twice with different results: a1 had no ad and a2 filled, each under
    // its own allocation id.
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-a1.1_alloc-b.1_alloc-a2.0");

    // A connector whose set-up is still running has no request out: an answer now is stale.
    auto ad = DVARewardBasedVideoAd::create();
    auto recorder = std::make_shared<RewardRecorder>();
    ad->setDelegate(recorder);
    RewardTestAdapter::setUpScripts()[kRewardB] = [](RewardTestAdapter&) {};
    RewardTestAdapter::requestScripts()[kRewardB] = [](RewardTestAdapter&) {};
    ad->loadRequestWithAdUnitID(requestWithResponse(response({filling("b", kRewardB)}, settings()), mediationHeaders()),
                                kUnit);
    ASSERT_TRUE(waitFor([&] { return ad->requestingConnector() != nullptr; }));
    auto pending = RewardTestAdapter::made(kRewardB).back();
    // The turn has begun but no request is out. If the fill were accepted, the load would end with
    // an ad nobody asked for; if the failure were, the only network would be given up before being
    // asked.
    pending->fill();
    pending->failLoad(kDVAErrorNoFill);
    EXPECT_EQ(recorder->answers(), 0);
    pending->didSetUp();
    EXPECT_EQ(pending->count("request"), 1);
    pending->fill();
    EXPECT_EQ(recorder->events, std::vector<std::string>{"received"});
}

TEST_F(RewardMediationTest, AdaptersThatMisbehaveGetOneAnswerPerLoad) {
    // Set up twice while its turn waits: asked once. Fills twice, then fails: heard once.
    RewardTestAdapter::setUpScripts()[kRewardA] = [](RewardTestAdapter&) {};
    // Three answers to one request. The first must end the load, and the two after it must neither
    // repeat the event nor move on to B.
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) {
        a.fill();
        a.fill();
        a.failLoad(kDVAErrorNoFill);
    };
    ASSERT_TRUE(start(response({filling("a", kRewardA), filling("b", kRewardB)}, settings())));
    auto a = RewardTestAdapter::only(kRewardA);
    ASSERT_TRUE(a);
    // The first report leads to the request. The second arrives when no set-up is being waited for
    // and must not cause another one, which the count below checks.
    a->didSetUp();
    a->didSetUp();
    EXPECT_EQ(a->count("request"), 1);
    ASSERT_TRUE(waitFor([&] { return recorder_->answers() >= 1; }));
    // A surplus event or ping could be waiting in the main queue. Spinning it before each exact
    // comparison lets a duplicate show up.
    platform::testing::spinMain(0.05);
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"received"});
    EXPECT_EQ(RewardTestAdapter::only(kRewardB)->count("request"), 0);
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    platform::testing::spinMain(0.05);
    EXPECT_EQ(server_->hitCount("/sink/fill"), 1u);

    // A set-up that fails after its turn began moves on, and the class leaves the connectors.
    RewardTestAdapter::setUpScripts()[kRewardUserIDSetUp] = [](RewardTestAdapter&) {};
    RewardTestAdapter::requestScripts()[kRewardB] = [](RewardTestAdapter& b) { b.fill(); };
    // u and u2 are of one class and share a connector, so its failure concerns both. B's connector
    // is still there from the load before and needs no new set-up.
    ASSERT_TRUE(start(response({filling("u", kRewardUserIDSetUp), filling("b2", kRewardB),
                                filling("u2", kRewardUserIDSetUp)},
                               settings())));
    auto u = RewardTestAdapter::only(kRewardUserIDSetUp);
    ASSERT_TRUE(u);
    u->failSetUp();
    ASSERT_TRUE(waitFor([&] { return recorder_->answers() == 2; }));
    EXPECT_EQ(recorder_->events.back(), "received");
    EXPECT_EQ(u->count("request"), 0);
    EXPECT_EQ(ad_->connectors().count(kRewardUserIDSetUp), 0u);
    EXPECT_EQ(ad_->adNetworkClassName(), std::optional<std::string>(kRewardB));
    ASSERT_TRUE(waitForHits("/sink/fill", 2));
    // Index 1 is the second load's ping, as the hits were not cleared. u2 has no status: b2 filled
    // before the list came to it.
    EXPECT_EQ(statuses(parameter("/sink/fill", "st", 1)), "alloc-u.3_alloc-b2.0");
}

TEST_F(RewardMediationTest, ClassesThatCannotServeRewardVideoFailTheirSetUpWithCodeEight) {
    // kTestAdapter is a waterfall adapter only; kRewardOnlyAdapter is registered
    // with the reward protocol but not built on it.
    struct Case {
        const char* adapter;
    } cases[] = {{kTestAdapter}, {kRewardOnlyAdapter}};
    // Here the failed set-up shows in two places only: the network's status is 3 and no connector
    // is left behind. The load itself ends with the ordinary error for a response that no network
    // filled.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adapter);
        auto ad = DVARewardBasedVideoAd::create();
        auto recorder = std::make_shared<RewardRecorder>();
        ad->setDelegate(recorder);
        server_->clearHits();
        ad->loadRequestWithAdUnitID(
            requestWithResponse(response({filling("w", c.adapter)}, settings()), mediationHeaders()), kUnit);
        ASSERT_TRUE(waitFor([&] { return recorder->answers() == 1; }));
        ASSERT_EQ(recorder->failures.size(), 1u);
        EXPECT_EQ(recorder->failures[0].code, kDVAErrorMediationNoFill);
        EXPECT_TRUE(ad->connectors().empty());
        ASSERT_TRUE(waitForHits("/sink/nofill", 1));
        EXPECT_EQ(statuses(parameter("/sink/nofill", "st")), "alloc-w.3");
    }
}

// Networks that fail from inside their request hand over to the next without
// calling into it from there: a response that lists ten thousand of them ends
// the load with code 9 once its first hundred have failed.
TEST_F(RewardMediationTest, TenThousandNetworksThatFailAtOnceEndTheLoad) {
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.failLoad(kDVAErrorNoFill); };
    // The entries share one class, so a single adapter gets all the requests and its count equals
    // the number of networks used. The list is cut at kDVAMMaximumAdNetworks; the rest of the ten
    // thousand is not asked. An empty ping list keeps the server out of it.
    const std::vector<std::string> networks(10000, R"({"id": "n", "adapters": ["KestraneRewardVideoAdapterA"]})");
    ASSERT_TRUE(load(response(networks, R"({"nofill_urls": []})")));
    ASSERT_EQ(recorder_->failures.size(), 1u);
    EXPECT_EQ(recorder_->failures[0].code, kDVAErrorMediationNoFill);
    auto a = RewardTestAdapter::only(kRewardA);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->count("request"), static_cast<long>(kDVAMMaximumAdNetworks));
}

// A custom event network names the app's own reward-video class in its
// credentials: that class is set up, asked and heard like any adapter.
TEST_F(RewardMediationTest, ACustomEventNetworkIsServedByTheAppsClassFromSetUpToTheReward) {
    // Makes the SDK's own classes available by name, which the response needs to reach the custom
    // event class it lists as adapter.
    DVACategories::registerClasses();
    RewardTestAdapter::requestScripts()[kRewardCustomEvent] = [](RewardTestAdapter& event) { event.fill(); };
    // The response lists the SDK's custom event class as the adapter, while "class_name" in the
    // data names the class to be made. From there on the app's class counts as the network's
    // adapter.
    const std::string customEvent =
        filling("c", kDVAMAdapterCustomEventsClassName,
                R"("data": {"class_name": "KestraneRewardCustomEvent", "parameter": "p", "label": "L"})");
    ASSERT_TRUE(load(response({customEvent}, settings())));
    ASSERT_EQ(recorder_->events, std::vector<std::string>{"received"});
    auto event = RewardTestAdapter::only(kRewardCustomEvent);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->calls, (std::vector<std::string>{"set up", "request"}));
    EXPECT_EQ(ad_->adNetworkClassName(), std::optional<std::string>(kRewardCustomEvent));
    // The connector is stored under the app's class and not under the custom event class that the
    // response lists. Two custom event networks with different classes thus have different keys.
    ASSERT_TRUE(ad_->connectors().count(kRewardCustomEvent));
    // The network's "data" reaches the app's class as the connector's credentials, so it can read
    // its parameter there.
    EXPECT_EQ(event->connector()->credentials().get("parameter"), platform::Value("p"));
    EXPECT_EQ(event->connector()->currentAdapterName(), std::optional<std::string>(kRewardCustomEvent));
    ASSERT_TRUE(waitForHits("/sink/fill", 1));
    EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-c.0");

    auto root = platform::ViewController::create();
    ad_->presentFromRootViewController(root);
    EXPECT_EQ(event->presentedFrom, root);
    event->open();
    event->start();
    event->reward(DVAAdReward::createWithRewardTypeRewardAmount("coins", platform::Decimal(3)));
    event->close();
    EXPECT_EQ(recorder_->events,
              (std::vector<std::string>{"received", "open", "start", "reward coins 3", "close"}));
    ASSERT_TRUE(waitForHits("/imp", 1));
    EXPECT_EQ(parameter("/imp", "ad_network_id"), "c");
}

// A custom event network that names no usable class fails its set-up with a
// code 8 message for the developer; the next network is asked.
TEST_F(RewardMediationTest, ACustomEventNetworkWithoutAUsableClassFailsItsSetUp) {
    // Covers four stages at which the name can fail: it is missing, no such class is registered,
    // the class is no adapter, or the adapter is of the waterfall kind only. In each case the
    // network gets status 3 and A, listed second, fills.
    DVACategories::registerClasses();
    struct Case {
        const char* data;
        const char* logged;
    } cases[] = {
        {R"({"parameter": "p"})", "Custom event adapter class name is empty."},
        {R"({"class_name": "KestraneNoSuchEvent"})",
         "Cannot find an ad network adapter with the name(s): KestraneNoSuchEvent. Remember to link all required ad "
         "network adapters and SDKs"},
        {R"({"class_name": "DVARequest"})", "Class DVARequest does not conforms to mediation protocols."},
        // An adapter class, but of the waterfall only.
        {R"({"class_name": "KestraneTestAdapter"})",
         "Adapter class doesn't conform to protocol DVAMRewardBasedVideoAdNetworkAdapter."},
    };
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.fill(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        server_->clearHits();
        ::testing::internal::CaptureStderr();
        // The same ad object serves all cases, so A keeps its connector and adapter while the
        // custom event network fails its set-up anew each time.
        ASSERT_TRUE(load(response({filling("c", kDVAMAdapterCustomEventsClassName, std::string(R"("data": )") + c.data),
                                   filling("a", kRewardA)},
                                  settings())));
        // The logger may still be writing when the load has ended. Waiting here gets the message
        // into the captured output before the capture is closed.
        DVALogger::sharedInstance()->waitForLogging();
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(recorder_->events.back(), "received");
        EXPECT_EQ(ad_->adNetworkClassName(), std::optional<std::string>(kRewardA));
        // The failed network leaves nothing behind under the class name listed in the response, so
        // the next case starts its set-up afresh.
        EXPECT_FALSE(ad_->connectors().count(kDVAMAdapterCustomEventsClassName));
        ASSERT_TRUE(waitForHits("/sink/fill", 1));
        EXPECT_EQ(statuses(parameter("/sink/fill", "st")), "alloc-c.3_alloc-a.0");
    }
    EXPECT_TRUE(RewardTestAdapter::made(kRewardCustomEvent).empty());
}

// Hands the response straight to loadAd, without a request, so that headers and body can be chosen
// freely. The last step sends one of the bodies through a whole load to show that it also fails
// once there.
TEST_F(RewardMediationTest, ResponsesThatAreNoMediationConfigurationFailOnce) {
    // Responses handed over as mediation whose headers or body say otherwise.
    struct Case {
        const char* name;
        std::string body;
        platform::Dictionary headers;
        // A value of -1 means that only the failure itself is checked and not its code.
        std::int64_t code;
        const char* message;  // nullptr: not checked
    } cases[] = {
        {"not marked as mediation", response({network("a", kRewardA)}), {{"content-type", "application/json"}},
         kDVAErrorReceivedInvalidResponse, "Invalid server response."},
        {"marked false", response({network("a", kRewardA)}),
         {{"x-zoro-mediation", "0"}, {"content-type", "application/json"}}, kDVAErrorReceivedInvalidResponse,
         "Invalid server response."},
        {"not JSON content", response({network("a", kRewardA)}), {{"x-zoro-mediation", "1"}, {"content-type", "text/html"}},
         kDVAErrorReceivedInvalidResponse, "Invalid server response."},
        {"JSON that is no object", "[1, 2]", mediationHeaders(), kDVAErrorReceivedInvalidResponse,
         "Invalid server response."},
        {"a network without an id", R"({"ad_networks": [{"adapters": ["x"]}]})", mediationHeaders(),
         kDVAErrorMediationDataError, nullptr},
        {"text that is not JSON", "{not json", mediationHeaders(), -1, nullptr},
        {"JSON nested past any reader's depth", std::string(100000, '[') + std::string(100000, ']'), mediationHeaders(),
         -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Events and failures are cleared together, since the checks below compare the whole event
        // list and read the failure at index 0.
        recorder_->events.clear();
        recorder_->failures.clear();
        auto response = DVAAd::create();
        response->setResponseType(DVAAdResponseType::Mediation);
        response->setResponseHeaders(c.headers);
        response->setAdHTML(c.body);
        ad_->loadAd(response);
        ASSERT_TRUE(waitFor([&] { return !recorder_->events.empty(); }));
        // Runs what is still queued after the first answer, so that a second report of the same
        // failure would show in the exact comparison below.
        ASSERT_TRUE(platform::testing::runQueuedMainBlocks());
        ASSERT_EQ(recorder_->events, std::vector<std::string>{"failed"});
        if (c.code >= 0) {
            EXPECT_EQ(recorder_->failures[0].code, c.code);
        }
        if (c.message) {
            EXPECT_EQ(recorder_->failures[0].localizedDescription(), c.message);
        }
        EXPECT_FALSE(ad_->isReady());
        // Some of these bodies name a class that could be made. No adapter may come into being
        // before the response has been accepted as a mediation configuration.
        EXPECT_TRUE(RewardTestAdapter::live().empty());
    }
    // The same through a load: the fetched JSON array fails the load once.
    recorder_->events.clear();
    // load() is true here because a failure counts as an answer. The failures of the loop were not
    // cleared, hence back() and not index 0 below.
    ASSERT_TRUE(load("[1, 2]"));
    platform::testing::spinMain(0.05);
    ASSERT_EQ(recorder_->events, std::vector<std::string>{"failed"});
    EXPECT_EQ(recorder_->failures.back().code, kDVAErrorReceivedInvalidResponse);
}

// The first usable entry of the response's list decides: coins 7 wins over gems 1 and over the
// network's stars 2, and in ["coins", 5, {gems 3}] the third entry is the first dictionary. An
// entry with a negative amount or with text as amount is passed over, which leaves the network's
// own reward or the default amount of 1.
TEST_F(RewardMediationTest, TheResponsesRewardOverridesTheNetworksAndADefaultStandsInForNone) {
    struct Case {
        const char* name;
        const char* rewards;  // the settings' "rewards", or nullptr
        std::shared_ptr<DVAAdReward> adapterReward;
        const char* expected;  // nullptr: no reward reaches the publisher
    } cases[] = {
        {"response reward wins", R"([{"rb_type": "coins", "rb_amount": 7}, {"rb_type": "gems", "rb_amount": 1}])",
         DVAAdReward::createWithRewardTypeRewardAmount("stars", platform::Decimal(2)), "reward coins 7"},
        {"entries that are no dictionaries are skipped", R"(["coins", 5, {"rb_type": "gems", "rb_amount": 3}])",
         nullptr, "reward gems 3"},
        {"network's reward without one", nullptr,
         DVAAdReward::createWithRewardTypeRewardAmount("stars", platform::Decimal(2)), "reward stars 2"},
        {"an empty list overrides nothing", "[]",
         DVAAdReward::createWithRewardTypeRewardAmount("stars", platform::Decimal(4)), "reward stars 4"},
        {"default when the network names none", nullptr, nullptr, "reward  1"},
        {"a negative response reward is ignored", R"([{"rb_type": "coins", "rb_amount": -4}])",
         DVAAdReward::createWithRewardTypeRewardAmount("stars", platform::Decimal(2)), "reward stars 2"},
        {"a response reward without a number is ignored", R"([{"rb_type": "coins", "rb_amount": "7"}])", nullptr,
         "reward  1"},
        {"a negative network reward is withheld", nullptr,
         DVAAdReward::createWithRewardTypeRewardAmount("stars", platform::Decimal(-1)), nullptr},
        {"a not-a-number network reward is withheld", nullptr,
         DVAAdReward::createWithRewardTypeRewardAmount("stars", platform::Decimal::notANumber()), nullptr},
    };
    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.fill(); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer leaves the member out of the settings altogether, which is a case of its
        // own beside the empty list "[]".
        const std::string extra = c.rewards ? std::string(R"("rewards": )") + c.rewards : "";
        ASSERT_TRUE(load(response({filling("a", kRewardA)}, settings(extra))));
        ASSERT_EQ(recorder_->events.back(), "received");
        // Drops "received", so that the comparison below sees the reward alone, or nothing where
        // it is withheld.
        recorder_->events.clear();
        ad_->presentFromRootViewController(platform::ViewController::create());
        // The reward may be null, which stands for a network that names none. Over all cases there
        // is one adapter, as the ad object keeps its connector from load to load, so only() holds
        // in each round.
        RewardTestAdapter::only(kRewardA)->reward(c.adapterReward);
        if (c.expected) {
            EXPECT_EQ(recorder_->events, std::vector<std::string>{c.expected});
        } else {
            EXPECT_TRUE(recorder_->events.empty());
        }
        recorder_->events.clear();
    }
}

// The SDK makes the shared ad object early, and it observes the app settings
// like any other: these tests use it, so that it is the only one to set up.
class EarlySetUpTest : public RewardMediationTest {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which sets the recorder as delegate of whatever ad_
        // holds. The base TearDown recognises the shared instance and does not expect it to
        // expire.
        ad_ = DVARewardBasedVideoAd::sharedInstance();
        RewardMediationTest::SetUp();
    }

    // Stores the app settings and waits until the change has been announced.
    void applySettings(const platform::Value& units, bool refreshed = true) {
        // The observer's block runs on the main queue and writes to this local variable, so the
        // observer is removed before the function returns. It is added before the settings are
        // stored, or the announcement could be missed.
        bool announced = false;
        auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
            DVAApplicationConfigurationChangedNotification, nullptr, platform::OperationQueue::main(),
            [&](const platform::Notification&) { announced = true; });
        // Stored with the server's priority. The flag next to the units tells whether the settings
        // were fetched since the app started; without it they set nothing up.
        DVAApplication::sharedInstance()->configuration()->addEntriesFromDictionaryPriority(
            platform::Dictionary{{"app_config_refreshed_since_app_start", refreshed}, {"ad_unit_id_settings", units}},
            kDVAConfigurationServerPriority);
        EXPECT_TRUE(waitFor([&] { return announced; }));
        platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
        // The other observers' blocks, queued with this one.
        EXPECT_TRUE(platform::testing::runQueuedMainBlocks());
    }
    static platform::Value units() {
        // The first rewarded unit names A twice and B once, the second names B again and a class
        // that does not exist, and the banner unit names the user-ID adapter. The remaining
        // entries have the wrong type and must be passed over without spoiling the valid ones.
        return json(R"([
            {"format": "rewarded", "mediation_config": {"ad_networks": [
                {"adapters": ["KestraneRewardVideoAdapterA"], "data": {"pubid": "unit-one"}},
                {"id": "b1", "adapters": ["KestraneRewardVideoAdapterB"]},
                {"id": "a-again", "adapters": ["KestraneRewardVideoAdapterA"]},
                "not a network"]}},
            {"format": "rewarded", "mediation_config": {"ad_networks": [
                {"id": "b2", "adapters": ["KestraneRewardVideoAdapterB"]},
                {"id": "none", "adapters": ["KestraneNoSuchAdapter"]}]}},
            {"format": "banner", "mediation_config": {"ad_networks": [
                {"id": "u", "adapters": ["KestraneRewardVideoUserIDAdapter"]}]}},
            {"format": "rewarded", "mediation_config": {"ad_networks": "not a list"}},
            "not a unit"])");
    }
};

TEST_F(EarlySetUpTest, AppSettingsSetUpAdaptersOfOneRewardedUnitOnlyAndLaterResponsesReuseThem) {
    // The flag has to be stored before the settings arrive, because it is looked at when they are
    // announced.
    platform::UserDefaults::standard()->setBoolForKey(true, kDVARewardBasedVideoAdEarlySetUpKey);
    // The shared object gives up observing after an early set-up or a load, so this test needs one
    // that has done neither yet.
    EXPECT_TRUE(ad_->isObservingApplicationConfiguration());
    applySettings(units());
    // B is named by two rewarded units, the user-ID adapter only by a banner unit.
    auto a = RewardTestAdapter::only(kRewardA);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->calls, std::vector<std::string>{"set up"});
    EXPECT_TRUE(RewardTestAdapter::made(kRewardB).empty());
    EXPECT_TRUE(RewardTestAdapter::made(kRewardUserIDSetUp).empty());
    ASSERT_EQ(ad_->connectors().size(), 1u);
    // The unit's first entry of the class, given an id.
    EXPECT_EQ(ad_->connectors().at(kRewardA)->adNetworkConfig()->networkID(), "{TBD}");
    EXPECT_EQ(ad_->connectors().at(kRewardA)->publisherId(), std::optional<std::string>("unit-one"));
    EXPECT_FALSE(ad_->isObservingApplicationConfiguration()) << "one early set-up is enough";

    RewardTestAdapter::requestScripts()[kRewardA] = [](RewardTestAdapter& a) { a.fill(); };
    ASSERT_TRUE(load(response({filling("a", kRewardA)}, settings())));
    EXPECT_EQ(recorder_->events, std::vector<std::string>{"received"});
    // The response finds the adapter already set up and only asks it for an ad; a second "set up"
    // here would mean that the early work was wasted.
    EXPECT_EQ(a->calls, (std::vector<std::string>{"set up", "request"}));
    EXPECT_EQ(RewardTestAdapter::made(kRewardA).size(), 1u);
}

// The flag and the refreshed settings are both required: each case has one of them and sets
// nothing up. The ad object goes on observing, since settings that do meet the conditions may
// still come.
TEST_F(EarlySetUpTest, NothingIsSetUpEarlyWithoutTheFlagOrFreshSettings) {
    struct Case {
        const char* name;
        bool flag;
        bool refreshed;
    } cases[] = {{"flag off", false, true}, {"settings not refreshed since start", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults::standard()->setBoolForKey(c.flag, kDVARewardBasedVideoAdEarlySetUpKey);
        applySettings(units(), c.refreshed);
        EXPECT_TRUE(RewardTestAdapter::live().empty());
        EXPECT_TRUE(ad_->isObservingApplicationConfiguration());
    }
    // Loading ends the observation: settings that arrive later set nothing up.
    ASSERT_TRUE(load(response({}, settings())));
    EXPECT_FALSE(ad_->isObservingApplicationConfiguration());
    platform::UserDefaults::standard()->setBoolForKey(true, kDVARewardBasedVideoAdEarlySetUpKey);
    applySettings(units(), true);
    EXPECT_TRUE(RewardTestAdapter::live().empty());
}

// ---- The connector on its own.

class ConnectorEvents : public DVAMRewardBasedVideoAdConnectorDelegate {
public:
    // Turns each delegate call into one line of text, so that a test can compare a connector's
    // whole behaviour as a list. The connector argument is ignored, because these tests use one
    // connector at a time.
    void connectorDidSetUpRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override {
        events.push_back("set up");
    }
    void connectorDidFailToSetUpRewardBasedVideoAdWithError(const DVAMRewardBasedVideoAdNetworkConnectorPtr&,
                                                            const platform::Error& error) override {
        // Code and text are both kept, as the set-up test tells its causes apart by them.
        events.push_back("set-up failed " + std::to_string(error.code) + ": " + error.localizedDescription());
    }
    void connectorDidReceiveRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override {
        events.push_back("received");
    }
    void connectorDidFailToReceiveRewardBasedVideoAdWithError(const DVAMRewardBasedVideoAdNetworkConnectorPtr&,
                                                              const platform::Error& error) override {
        events.push_back("failed " + std::to_string(error.code));
    }
    void connectorDidReceiveClick(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override { events.push_back("click"); }
    void connectorDidRewardUserWithReward(const DVAMRewardBasedVideoAdNetworkConnectorPtr&,
                                          const std::shared_ptr<DVAAdReward>& reward) override {
        // Writes the amount only, so three coins appear as "reward 3"; a missing reward is written
        // as "none".
        events.push_back("reward " + (reward ? reward->amount().stringValue() : std::string("none")));
    }
    void connectorDidOpenRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override {
        events.push_back("open");
    }
    void connectorDidStartPlayingRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override {
        events.push_back("start");
    }
    void connectorDidCloseRewardBasedVideoAd(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override {
        events.push_back("close");
    }
    void connectorWillLeaveApplication(const DVAMRewardBasedVideoAdNetworkConnectorPtr&) override {
        events.push_back("leave");
    }
    std::vector<std::string> events;
};

// Builds a configuration from JSON text. Text that cannot be used is a non-fatal failure and
// yields null, which a connector treats as having no configuration at all.
std::shared_ptr<DVAMAdNetworkConfig> networkConfig(const std::string& text) {
    platform::Error error;
    auto config = DVAMAdNetworkConfig::create(dictionary(text), &error);
    EXPECT_TRUE(config) << text;
    return config;
}

TEST(RewardConnectorTest, SetUpFailsWithCodeSevenOrEightWhenNoAdapterCanBeMade) {
    registerTestAdapters();
    registerRewardAdapters();
    struct Case {
        const char* name;
        std::shared_ptr<DVAMAdNetworkConfig> config;
        std::string expected;
    } cases[] = {
        {"no network configuration", nullptr, "set-up failed 7: No network config to initialize adapter."},
        {"no adapter class", networkConfig(R"({"id": "n", "adapters": ["KestraneNoSuchAdapter"]})"),
         "set-up failed 8: Adapter class is empty."},
        {"a waterfall adapter", networkConfig(network("w", kTestAdapter)),
         "set-up failed 8: Adapter class doesn't conform to protocol DVAMRewardBasedVideoAdNetworkAdapter."},
        {"a reward adapter", networkConfig(network("r", kRewardA)), "set up"},
    };
    // Configuration and delegate are set before setUpAdapter, since its outcome is reported to the
    // delegate from within that call; no main queue is run here. Code 7 stands for a missing
    // configuration, code 8 for a class that is missing or unsuitable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = std::make_shared<ConnectorEvents>();
        auto connector = DVAMRewardBasedVideoAdNetworkConnector::create();
        connector->setAdNetworkConfig(c.config);
        connector->setDelegate(events);
        connector->setUpAdapter();
        EXPECT_EQ(events->events, std::vector<std::string>{c.expected});
    }
}

TEST(RewardConnectorTest, AConnectorStaysBoundToItsAdapterClass) {
    registerRewardAdapters();
    auto connector = DVAMRewardBasedVideoAdNetworkConnector::create();
    connector->setAdNetworkConfig(networkConfig(network("a1", kRewardA, R"("data": {"pubid": "p1"})")));
    // The second configuration belongs to another class and is ignored as a whole: id and
    // publisher id both stay those of "a1". The third is of the bound class and replaces both,
    // which is how one connector serves several responses.
    connector->setAdNetworkConfig(networkConfig(network("b", kRewardB, R"("data": {"pubid": "p2"})")));
    EXPECT_EQ(connector->adNetworkConfig()->networkID(), "a1");
    EXPECT_EQ(connector->publisherId(), std::optional<std::string>("p1"));
    connector->setAdNetworkConfig(networkConfig(network("a2", kRewardA, R"("data": {"pubid": "p3"})")));
    EXPECT_EQ(connector->adNetworkConfig()->networkID(), "a2");
    EXPECT_EQ(connector->publisherId(), std::optional<std::string>("p3"));
}

// Follows one request from the publisher to the adapter: the connector takes the network's
// configuration, the whole mediation configuration, the request and the ad, and
// requestWithMediationAdRequest builds the network's request from what the connector answers.
TEST(RewardConnectorTest, TheRequestBuiltForTheAdapterCarriesThePublishersTargeting) {
    registerRewardAdapters();
    struct Case {
        const char* share;
        bool coordinates;  // the location reaches the network
    } cases[] = {{"1", true}, {"0", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.share);
        platform::Error error;
        auto config = DVAMConfig::create(
            "unit/r",
            dictionary(response({network("a", kRewardA,
                                         std::string(R"("data": {"pubid": "p", "mad_hac": "h1", "zmed_share_location": ")") +
                                             c.share + R"("}, "extras": {"color": "blue", "count": 3}, "ad": {"ad_html": "<p>x</p>"})"),
                                 network("b", kRewardB)})),
            &error);
        ASSERT_TRUE(config) << error.localizedDescription();
        auto request = DVARequest::request();
        request->setLocationWithLatitudeLongitudeAccuracy(48.5f, 9.25f, 20);
        request->setKeywords(platform::Array{"lens"});
        request->setGender(2);
        request->setRequestAgent(std::string("agent/2"));
        auto mediationAd = DVAAd::create();
        mediationAd->setAutoClickProtection(DVAAutoClickProtection::createWithAutoClickProtectionEnabled(true));

        auto connector = DVAMRewardBasedVideoAdNetworkConnector::create();
        connector->setAdNetworkConfig(config->adNetworkConfigs()[0]);
        connector->setMediationConfig(config);
        connector->setRequest(request);
        connector->setAd(mediationAd);
        // Changed after the request was handed over; the built request must still say "lens".
        request->setKeywords(platform::Array{"changed later"});
        // This entry is meant for the SDK and is taken out of the credentials before an adapter
        // can read them.
        EXPECT_FALSE(connector->credentials().contains("zmed_share_location"));

        auto built = requestWithMediationAdRequest(connector);
        EXPECT_EQ(built->keywords(), (std::optional<platform::Array>(platform::Array{"lens"})))
            << "the connector keeps its own copy of the request";
        EXPECT_EQ(built->gender(), 2);
        EXPECT_EQ(built->requestAgent(), std::optional<std::string>("agent/2"));
        // Without the network's consent the location is not passed on at all.
        if (c.coordinates) {
            ASSERT_TRUE(built->location());
            EXPECT_TRUE(built->location()->isPreciseLocation());
            EXPECT_FLOAT_EQ(built->location()->latitude(), 48.5f);
        } else {
            EXPECT_FALSE(built->location());
        }
        auto parameters = built->networkExtrasAdditionalParameters();
        ASSERT_TRUE(parameters);
        EXPECT_EQ(parameters->get("zw"), platform::Value("1"));
        EXPECT_EQ(parameters->get("mad_hac"), platform::Value("h1"));
        EXPECT_EQ(parameters->get("color"), platform::Value("blue"));
        // Of the network's extras only text is passed on: "color" arrives, the number under
        // "count" does not.
        EXPECT_FALSE(parameters->contains("count"));
        const platform::Dictionary* inlineAd = parameters->get("_ad").asDictionary();
        ASSERT_TRUE(inlineAd);
        EXPECT_EQ(inlineAd->get("ad_html"), platform::Value("<p>x</p>"));
        // Comes from the mediation ad and not from the network's own "ad" member, so the inline ad
        // is a merger of both.
        EXPECT_EQ(inlineAd->get("_native_sdk_auto_protection"), platform::Value(true));
        ASSERT_TRUE(built->privateMediationExtras());
        EXPECT_EQ(built->privateMediationExtras()->get("mcan"), platform::Value(kRewardA));
        // "man" lists the adapters of every network in the response, one inner array per network
        // in server order, while "mcan" names only the class this request is for.
        EXPECT_EQ(built->privateMediationExtras()->get("man"),
                  platform::Value(platform::Array{platform::Array{kRewardA}, platform::Array{kRewardB}}));
    }
}

// A connector written by a network rather than the SDK answers only the public targeting.
class PublicTargetingOnly : public DVAMediationAdRequest {
public:
    // Implements just the general targeting interface, so the request builder finds none of the
    // SDK connector's additions, such as the inline ad or the private extras. Only the publisher
    // id, gender, location description and one credential say anything.
    std::optional<std::string> publisherId() const override { return "p"; }
    const platform::Dictionary& credentials() const override { return credentials_; }
    bool testMode() const override { return false; }
    std::shared_ptr<DVAAdNetworkExtras> networkExtras() const override { return nullptr; }
    std::optional<bool> childDirectedTreatment() const override { return std::nullopt; }
    std::int64_t userGender() const override { return 1; }
    std::optional<platform::Date> userBirthday() const override { return std::nullopt; }
    bool userHasLocation() const override { return false; }
    float userLatitude() const override { return 0; }
    float userLongitude() const override { return 0; }
    float userLocationAccuracyInMeters() const override { return 0; }
    std::optional<std::string> userLocationDescription() const override { return "Harbour"; }
    std::optional<platform::Array> userKeywords() const override { return std::nullopt; }

private:
    // A member and not a temporary, because credentials() returns a reference to it.
    platform::Dictionary credentials_{{"mad_hac", "h2"}};
};

TEST(RewardConnectorTest, ARequestFromPublicTargetingOnlyIsMarkedMediatedAndNothingMore) {
    auto built = requestWithMediationAdRequest(std::make_shared<PublicTargetingOnly>());
    auto parameters = built->networkExtrasAdditionalParameters();
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->get("zw"), platform::Value("1"));
    EXPECT_EQ(parameters->get("mad_hac"), platform::Value("h2"));
    EXPECT_FALSE(parameters->contains("_ad"));
    EXPECT_FALSE(built->privateMediationExtras());
    EXPECT_FALSE(built->requestAgent());
    EXPECT_EQ(built->gender(), 1);
    // The adapter request reports no coordinates, yet its description alone is enough for the
    // built request to have a location.
    ASSERT_TRUE(built->location());
    EXPECT_EQ(built->location()->locationDescription(), "Harbour");
}

// The own network's adapter, driven by a reward connector: set up at once,
// and each call of its reward-based video ad becomes the connector call of the
// same meaning. Calls from an adapter that is not the connector's own are ignored.
TEST(RewardConnectorTest, TheOwnNetworkAdapterPassesItsRewardAdsCallsToTheConnector) {
    DVACategories::registerClasses();
    auto events = std::make_shared<ConnectorEvents>();
    auto connector = DVAMRewardBasedVideoAdNetworkConnector::create();
    connector->setAdNetworkConfig(networkConfig(network("own", "DVAMAdapterDovadeZiZadAds")));
    connector->setDelegate(events);
    connector->setUpAdapter();
    // Set-up has been reported by the time setUpAdapter returns: this adapter needs no answer from
    // a network first.
    EXPECT_EQ(events->events, std::vector<std::string>{"set up"});
    // The cast reaches the adapter's reward ad delegate methods, which the loop below calls
    // directly in place of a real ad.
    auto adapter = std::dynamic_pointer_cast<DVAMAdapterDovadeZiZadAds>(connector->adapter());
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->networkExtrasClass(), std::optional<std::string>("DVAExtras"));

    const std::shared_ptr<DVARewardBasedVideoAd> inner;  // the adapter does not look at it
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* expected;
    } cases[] = {
        {"did receive", [&] { adapter->rewardBasedVideoAdDidReceiveAd(inner); }, "received"},
        {"did fail", [&] { adapter->rewardBasedVideoAdDidFailToLoadWithError(inner, platform::Error("x", 3)); },
         "failed 3"},
        {"did open", [&] { adapter->rewardBasedVideoAdDidOpen(inner); }, "open"},
        {"did start", [&] { adapter->rewardBasedVideoAdDidStartPlaying(inner); }, "start"},
        {"reward", [&] {
             adapter->rewardBasedVideoAdDidRewardUserWithReward(
                 inner, DVAAdReward::createWithRewardTypeRewardAmount("coins", platform::Decimal(3)));
         }, "reward 3"},
        {"click", [&] { adapter->rewardBasedVideoAdDidReceiveAdClick(inner); }, "click"},
        {"leave", [&] { adapter->rewardBasedVideoAdWillLeaveApplication(inner); }, "leave"},
        {"did close", [&] { adapter->rewardBasedVideoAdDidClose(inner); }, "close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each call, so the comparison shows that a call leads to exactly one event
        // and not to a second one of another kind.
        events->events.clear();
        c.call();
        EXPECT_EQ(events->events, std::vector<std::string>{c.expected});
    }

    // Another adapter object of the same class, not the connector's: nothing passes.
    auto stranger = DVAMAdapterDovadeZiZadAds::create();
    // The stranger knows the connector, but connector->adapter() is still the first adapter. Both
    // its fill and its set-up report arrive with the wrong sender and must leave the event list
    // empty.
    stranger->initWithRewardBasedVideoAdNetworkConnector(connector);
    events->events.clear();
    stranger->rewardBasedVideoAdDidReceiveAd(inner);
    stranger->setUp();
    EXPECT_TRUE(events->events.empty());
}

} // namespace
