// The transaction reporter against the store models and the reference
// server: when it is on, one conversion ping per purchased transaction with
// the product's price and currency (one store request per batch for what the
// cache lacks), escaped values and "missing" where the store gave nothing, a
// transaction delivered again pinged once, the retry URL kept for later, and
// a failed ping sent again at the next launch.
#include "InAppPurchaseTestSupport.h"

#include "platform/foundation/Bundle.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAStartupTrigger.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAInAppPurchaseProductCache.h"
#include "sdk/startup/DVAMobileAds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/wait.h>

using namespace std::chrono_literals;

namespace {

using platform::PaymentQueue;
using platform::PaymentTransactionState;
using platform::ProductsRequest;
using pingtest::retriesLeft;

// A transaction as the store hands it over.
platform::PaymentTransactionPtr transaction(const std::string& sku, PaymentTransactionState state,
                                            std::optional<std::string> id, std::optional<double> date = 1767225600.5,
                                            std::int64_t quantity = 1) {
    auto payment = platform::MutablePayment::paymentWithProductIdentifier(sku);
    payment->setQuantity(quantity);
    auto made = platform::PaymentTransaction::create(payment);
    made->setTransactionState(state);
    made->setTransactionIdentifier(std::move(id));
    made->setTransactionDate(date);
    return made;
}

// Each test starts with the reporter off, without the settings and the record
// of reported transactions an earlier test of the process left, and leaves
// the reporter off. (An earlier test's start-up may have turned it on, and
// the store's reset below drops its registration with the queue. Its opt-out
// holds for the process: the tests of it run in processes of their own.)
class Reporter : public ::testing::Test {
protected:
    void SetUp() override {
        if (reporter_->reportingEnabled()) reporter_->disableReporting();
        auto defaults = platform::UserDefaults::standard();
        for (const char* key : {kDVAIAPReportedTransactionIDsKey, kDVAIAPEquivalentClassesKey, kDVAIAPReportFormatKey,
                                kDVAIAPRetrySuffixKey})
            defaults->removeObjectForKey(key);
        iaptest::stockStore();
        server_ = pingtest::startTrustedServer();
        ASSERT_TRUE(server_);
    }
    void TearDown() override { reporter_->disableReporting(); }
    // A transaction ID of this test's own: the reporter takes each ID up once
    // per process (a store never hands out one twice), and the tests of a
    // process (or its repeats) use the same names.
    std::string id(const std::string& name) const { return name + "." + std::to_string(run_); }
    void deliver(const std::vector<platform::PaymentTransactionPtr>& transactions) {
        reporter_->paymentQueueUpdatedTransactions(*PaymentQueue::defaultQueue(), transactions);
    }
    // The query of each conversion ping once `count` have come in, in the
    // order of their transaction IDs (pings of one batch travel side by side).
    std::vector<platform::Dictionary> pings(std::size_t count) {
        EXPECT_TRUE(platform::testing::runMainUntil([&] { return server_->hitCount(kDVAConversionPath) >= count; }, 60));
        EXPECT_TRUE(pingtest::settle());
        std::vector<std::pair<std::string, std::string>> received;
        for (const auto& hit : server_->hits(kDVAConversionPath)) {
            auto values = dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(
                platform::URL::create("https://x.test/?" + hit.query), false);
            received.emplace_back(values.get("transaction_id").stringValue(), hit.query);
        }
        std::stable_sort(received.begin(), received.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<platform::Dictionary> list;
        queries_.clear();
        for (const auto& [id, query] : received) {
            queries_.push_back(query);
            list.push_back(dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(
                platform::URL::create("https://x.test/?" + query), false));
        }
        return list;
    }
    std::string rawQuery(std::size_t index) const { return index < queries_.size() ? queries_[index] : ""; }

    std::shared_ptr<DVAInAppPurchaseTransactionReporter> reporter_ = DVAInAppPurchaseTransactionReporter::sharedInstance();
    std::unique_ptr<adserver::AdServer> server_;
    std::vector<std::string> queries_;

private:
    static inline int runs_ = 0;
    const int run_ = ++runs_;
};

TEST_F(Reporter, OnUnlessOptedOutOrAnotherLibraryReportsPurchases) {
    auto defaults = platform::UserDefaults::standard();
    EXPECT_FALSE(reporter_->reportingEnabled());
    EXPECT_TRUE(reporter_->shouldBeEnabled());
    platform::ClassRegistry::shared().registerClass({"ZMRMeasurement", "NSObject", nullptr, {}, {}});
    EXPECT_FALSE(reporter_->shouldBeEnabled());
    defaults->setObjectForKey(platform::Array{"KestraneNoSuchClass"}, kDVAIAPEquivalentClassesKey);
    EXPECT_TRUE(reporter_->shouldBeEnabled()) << "the setting replaces the default list";
    defaults->setObjectForKey(platform::Array{"KestraneNoSuchClass", "DVAMobileAds"}, kDVAIAPEquivalentClassesKey);
    EXPECT_FALSE(reporter_->shouldBeEnabled());
    defaults->removeObjectForKey(kDVAIAPEquivalentClassesKey);
    platform::ClassRegistry::shared().registerClass({"ZMRMeasurement", "NSObject", nullptr, {}, {}});

    // The opt-out holds for the process, even before reporting was ever on.
    defaults->setObjectForKey(platform::Array{}, kDVAIAPEquivalentClassesKey);
    EXPECT_TRUE(reporter_->shouldBeEnabled());
    DVAMobileAds::disableAutomatedInAppPurchaseReporting();
    EXPECT_TRUE(reporter_->wasDisabled());
    EXPECT_FALSE(reporter_->shouldBeEnabled());
}

TEST_F(Reporter, StartUpSwitchesItOnAndTheOptOutSwitchesItOff) {
    DVAStartEarlyActivities();
    iaptest::drainMain();
    ASSERT_TRUE(reporter_->reportingEnabled());
    PaymentQueue::defaultQueue()->simulatePurchase("gems");
    ASSERT_EQ(pings(1).size(), 1u);

    DVAMobileAds::disableAutomatedInAppPurchaseReporting();
    EXPECT_FALSE(reporter_->reportingEnabled());
    PaymentQueue::defaultQueue()->simulatePurchase("gems");
    iaptest::drainMain();
    iaptest::drainMain();
    EXPECT_TRUE(pingtest::settle());
    EXPECT_EQ(server_->hitCount(kDVAConversionPath), 1u);
}

// Two purchases of a product the cache lacks: one store request, then a
// ping each with the template's every parameter.
TEST_F(Reporter, ABatchAsksTheStoreOnceAndPingsEachPurchase) {
    deliver({transaction("gems", PaymentTransactionState::Purchased, id("t-1"), 1767225600.5, 2),
             transaction("gems", PaymentTransactionState::Purchased, id("t-2"), 1767225601.25, 3)});
    auto list = pings(2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(ProductsRequest::startedRequests(), std::vector<std::set<std::string>>{{"gems"}});
    auto parameters = DVAApplication::sharedInstance()->parameters();
    const platform::Dictionary& first = list[0];
    EXPECT_EQ(first.get("price").stringValue(), "0.99");
    EXPECT_EQ(first.get("currency_code").stringValue(), "USD");
    EXPECT_EQ(first.get("iap_source").stringValue(), "auto");
    EXPECT_EQ(first.get("sku").stringValue(), "gems");
    EXPECT_EQ(first.get("quantity").stringValue(), "2");
    EXPECT_EQ(first.get("transaction_id").stringValue(), id("t-1"));
    EXPECT_EQ(first.get("timestamp").stringValue(), "1767225600.500000");
    for (const char* key : {"appversion", "bundleid", "osversion", "lat", "sdkversion", "rdid"})
        EXPECT_EQ(first.get(key).stringValue(), parameters.get(key).stringValue()) << key;
    EXPECT_EQ(list[1].get("transaction_id").stringValue(), id("t-2"));
    EXPECT_EQ(list[1].get("quantity").stringValue(), "3");
    EXPECT_EQ(list[1].get("timestamp").stringValue(), "1767225601.250000");

    // Now cached: the next purchase needs no request.
    deliver({transaction("gems", PaymentTransactionState::Purchased, id("t-3"))});
    ASSERT_EQ(pings(3).size(), 3u);
    EXPECT_EQ(ProductsRequest::startedRequests().size(), 1u);
}

// Only purchased transactions count; a product the store calls invalid is
// pinged without price and currency; a product ID with "&", "#", spaces or
// non-ASCII stays one parameter; no identifier or date says "missing".
TEST_F(Reporter, OnlyPurchasesArePingedWithEscapedValues) {
    deliver({transaction("gems", PaymentTransactionState::Purchasing, std::nullopt),
             transaction("gems", PaymentTransactionState::Failed, std::nullopt),
             transaction("gems", PaymentTransactionState::Restored, id("r-1")),
             transaction("gems", PaymentTransactionState::Deferred, std::nullopt),
             transaction("a&b #c\u00e9", PaymentTransactionState::Purchased, std::nullopt, std::nullopt)});
    auto list = pings(1);
    pingtest::drainMain();
    ASSERT_EQ(server_->hitCount(kDVAConversionPath), 1u);
    EXPECT_EQ(ProductsRequest::startedRequests(), std::vector<std::set<std::string>>{{"a&b #c\u00e9"}});
    const std::string query = rawQuery(0);
    EXPECT_NE(query.find("&sku=a%26b%20%23c%C3%A9&"), std::string::npos) << query;
    EXPECT_NE(query.find("&price=&"), std::string::npos) << query;
    EXPECT_TRUE(query.starts_with("appversion=")) << query;
    EXPECT_NE(query.find("&currency_code=&"), std::string::npos) << query;
    EXPECT_NE(query.find("&timestamp=missing&transaction_id=missing"), std::string::npos) << query;
    EXPECT_EQ(query.find('@'), std::string::npos) << query;
}

TEST(ReporterPrices, WrittenRoundedDownWithAtMostSixDecimalsAndNoGrouping) {
    const struct {
        const char* price;
        std::optional<std::string> written;
    } cases[] = {
        {"0.99", "0.99"},           {"1234.5", "1234.5"},     {"1234567.125", "1234567.125"},
        {"1.23456789", "1.234567"}, {"0", "0"},               {"-0.5", "-0.5"},
        {"-1.0000001", "-1.000001"}, {"0.0000009", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DVAInAppPurchaseTransactionReporter::formattedPrice(*platform::Decimal::fromString(c.price)), c.written)
            << c.price;
    EXPECT_EQ(DVAInAppPurchaseTransactionReporter::formattedPrice(platform::Decimal::notANumber()), std::nullopt);
    EXPECT_EQ(platform::Locale::create("de_DE").currencyCode(), "EUR");
    EXPECT_EQ(platform::Locale::create("ja_JP").currencyCode(), "JPY");
    EXPECT_EQ(platform::Locale::create("en_GB@currency=EUR").currencyCode(), "EUR");
    EXPECT_EQ(platform::Locale::create("en").currencyCode(), std::nullopt);
}

// A user whose language writes "1,5" gets the same ping values.
TEST(ReporterPrices, TimestampsAndPricesAreWrittenWithAPointUnderAUserLocale) {
    platform::testing::ThreadLocaleScope userLocale("de_DE.UTF-8");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    auto record = DVAInAppPurchaseTransactionReporter::recordForTransaction(
        *transaction("gems", PaymentTransactionState::Purchased, "t", 1767225600.5, 2));
    EXPECT_EQ(record.get("timestamp").stringValue(), "1767225600.500000");
    EXPECT_EQ(DVAInAppPurchaseTransactionReporter::formattedPrice(*platform::Decimal::fromString("1234.5")), "1234.5");
}

// Products without a usable price: "missing" for none, nothing for one that
// is not a number; a negative price keeps its sign.
TEST_F(Reporter, ProductsWithoutAUsablePrice) {
    ProductsRequest::setCatalog({platform::Product::create("free", std::nullopt, platform::Locale::create("en_US")),
                                 platform::Product::create("nan", platform::Decimal::notANumber(),
                                                           platform::Locale::create("fr_FR")),
                                 platform::Product::create("refund", platform::Decimal::fromString("-2.5"),
                                                           platform::Locale::create("en_US"))});
    deliver({transaction("free", PaymentTransactionState::Purchased, id("f-1")),
             transaction("nan", PaymentTransactionState::Purchased, id("n-1")),
             transaction("refund", PaymentTransactionState::Purchased, id("r-1"))});
    auto list = pings(3);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].get("price").stringValue(), "missing");
    EXPECT_EQ(list[1].get("price").stringValue(), "");
    EXPECT_EQ(list[1].get("currency_code").stringValue(), "EUR");
    EXPECT_EQ(list[2].get("price").stringValue(), "-2.5");
}

// The store hands unfinished transactions over again (to every observer
// that joins, and at every launch): each is pinged once, also within one
// batch, and the record of reported transactions stays bounded.
TEST_F(Reporter, ATransactionDeliveredAgainIsPingedOnce) {
    reporter_->enableReporting();
    auto bought = PaymentQueue::defaultQueue()->simulatePurchase("gems");
    ASSERT_EQ(pings(1).size(), 1u);
    reporter_->disableReporting();
    reporter_->enableReporting();  // joins again: the store delivers the unfinished purchase once more
    iaptest::drainMain();
    iaptest::drainMain();
    deliver({bought, bought});
    iaptest::drainMain();
    iaptest::drainMain();
    EXPECT_TRUE(pingtest::settle());
    EXPECT_EQ(server_->hitCount(kDVAConversionPath), 1u);
    auto remembered = platform::UserDefaults::standard()->arrayForKey(kDVAIAPReportedTransactionIDsKey);
    ASSERT_TRUE(remembered);
    EXPECT_EQ(*remembered, platform::Array{*bought->transactionIdentifier()});

    platform::Array many;
    for (std::size_t i = 0; i < kDVAIAPReportedTransactionIDsLimit; ++i) many.emplace_back("old-" + std::to_string(i));
    platform::UserDefaults::standard()->setObjectForKey(many, kDVAIAPReportedTransactionIDsKey);
    deliver({transaction("gems", PaymentTransactionState::Purchased, id("new-1"))});
    ASSERT_EQ(pings(2).size(), 2u);
    remembered = platform::UserDefaults::standard()->arrayForKey(kDVAIAPReportedTransactionIDsKey);
    ASSERT_EQ(remembered->size(), kDVAIAPReportedTransactionIDsLimit);
    EXPECT_EQ(remembered->front().stringValue(), "old-1");
    EXPECT_EQ(remembered->back().stringValue(), id("new-1"));
}

// A failed ping leaves its retry URL (the ping URL and the suffix) in the
// group; the template and the suffix come from the settings when given.
TEST_F(Reporter, AFailedPingLeavesItsRetryURL) {
    pingtest::setSinks(*server_, R"({"/ad/conversion/": {"status": 500}})");
    deliver({transaction("gems", PaymentTransactionState::Purchased, id("t-1"))});
    ASSERT_EQ(pings(1).size(), 1u);
    const std::string pinged = server_->baseURL() + kDVAConversionPath + "?" + rawQuery(0);
    EXPECT_EQ(retriesLeft(kDVAAutoIAPRetryGroupKey, pinged + "&retry=1"), kDVADefaultURLRetryCount);

    auto defaults = platform::UserDefaults::standard();
    defaults->setObjectForKey(server_->baseURL() + "/ad/conversion/?sku=@sku@&p=@price@&c=@currencycode@&x=@nothing@@@",
                              kDVAIAPReportFormatKey);
    defaults->setObjectForKey("&again=yes", kDVAIAPRetrySuffixKey);
    deliver({transaction("gold", PaymentTransactionState::Purchased, id("t-2"))});
    ASSERT_EQ(pings(2).size(), 2u);
    const std::string second = server_->hits(kDVAConversionPath)[1].query;  // it has no transaction ID to sort by
    EXPECT_EQ(second, "sku=gold&p=1234.5&c=EUR&x=@");
    EXPECT_TRUE(retriesLeft(kDVAAutoIAPRetryGroupKey, server_->baseURL() + "/ad/conversion/?" + second + "&again=yes"));
}

// ---- Across launches ----

constexpr const char* kBuyRole = "buy";

TEST(ReporterChild, ReportsAPurchaseWhosePingFailsAndExits) {
    if (!platform::testing::isChildRole(kBuyRole)) GTEST_SKIP() << "runs as a child of ReporterRelaunch";
    iaptest::stockStore();
    auto reporter = DVAInAppPurchaseTransactionReporter::sharedInstance();
    reporter->enableReporting();
    PaymentQueue::defaultQueue()->simulatePurchase("gems", 2);
    ASSERT_TRUE(platform::testing::runMainUntil(
        [] { return pingtest::storedCount(kDVAAutoIAPRetryGroupKey) == 1; }, 60));
    ASSERT_TRUE(pingtest::settle());
}

TEST(ReporterRelaunch, AFailedConversionPingIsSentAgainAtTheNextLaunch) {
    platform::testing::ManualClockScope clock;
    auto server = pingtest::startTrustedServer();
    ASSERT_TRUE(server);
    pingtest::setSinks(*server, R"({"/ad/conversion/": {"status": 503}})");
    ASSERT_EQ(platform::testing::runChild("ReporterChild.ReportsAPurchaseWhosePingFailsAndExits", kBuyRole), 0);
    ASSERT_EQ(server->hitCount(kDVAConversionPath), 1u);
    const std::string first = server->hits(kDVAConversionPath)[0].query;

    // This process is the next launch; the server answers again. The store
    // hands the unfinished purchase over once more: it is not pinged again.
    server->setScenario(platform::Dictionary{});
    auto queue = PaymentQueue::defaultQueue();
    ASSERT_EQ(queue->transactions().size(), 1u);
    EXPECT_EQ(queue->transactions()[0]->payment()->productIdentifier(), "gems");
    DVAInAppPurchaseTransactionReporter::sharedInstance()->enableReporting();
    pingtest::startPasses();
    clock.advance(3s);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server->hitCount(kDVAConversionPath) == 2; }));
    EXPECT_EQ(server->hits(kDVAConversionPath)[1].query, first + "&retry=1");
    EXPECT_NE(first.find("&price=0.99&quantity=2&"), std::string::npos) << first;
    ASSERT_TRUE(platform::testing::runMainUntil([] { return pingtest::storedCount(kDVAAutoIAPRetryGroupKey) == 0; }));
    iaptest::drainMain();
    EXPECT_TRUE(pingtest::settle());
    EXPECT_EQ(server->hitCount(kDVAConversionPath), 2u);
}

// The process ends right after the reporter took a purchase up, before its
// ping reached the retry store (the defaults saved at that moment): the
// purchase is not remembered as reported, so the next launch reports it.
constexpr const char* kKillRole = "kill";

// Registered after the reporter, so it hears the purchase just after it.
class EndProcessOnPurchase : public platform::PaymentTransactionObserver {
public:
    void paymentQueueUpdatedTransactions(PaymentQueue&, const std::vector<platform::PaymentTransactionPtr>&) override {
        platform::UserDefaults::standard()->synchronize();
        std::raise(SIGKILL);
    }
};

TEST(ReporterChild, TakesUpAPurchaseAndIsKilled) {
    if (!platform::testing::isChildRole(kKillRole)) GTEST_SKIP() << "runs as a child of ReporterRelaunch";
    iaptest::stockStore();
    DVAInAppPurchaseTransactionReporter::sharedInstance()->enableReporting();
    auto ender = std::make_shared<EndProcessOnPurchase>();
    PaymentQueue::defaultQueue()->addTransactionObserver(ender);
    PaymentQueue::defaultQueue()->simulatePurchase("gems");
    platform::testing::runMainUntil([] { return false; }, 60);
    ADD_FAILURE() << "not ended by the purchase";
}

TEST(ReporterRelaunch, APurchaseWhoseProcessEndedBeforeItsPingWasStoredIsReportedAtTheNextLaunch) {
    auto server = pingtest::startTrustedServer();
    ASSERT_TRUE(server);
    platform::testing::ChildProcess child =
        platform::testing::ChildProcess::start("ReporterChild.TakesUpAPurchaseAndIsKilled", kKillRole);
    ASSERT_TRUE(child.valid());
    const int status = child.wait();
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    EXPECT_EQ(server->hitCount(kDVAConversionPath), 0u);

    // This process is the next launch: the store hands the purchase over again.
    auto queue = PaymentQueue::defaultQueue();
    ASSERT_EQ(queue->transactions().size(), 1u);
    const std::string id = queue->transactions()[0]->transactionIdentifier().value_or("");
    DVAInAppPurchaseTransactionReporter::sharedInstance()->enableReporting();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server->hitCount(kDVAConversionPath) == 1; }, 60));
    EXPECT_NE(server->hits(kDVAConversionPath)[0].query.find("&transaction_id=" + id), std::string::npos);
    ASSERT_TRUE(platform::testing::runMainUntil([&] {
        auto remembered = platform::UserDefaults::standard()->arrayForKey(kDVAIAPReportedTransactionIDsKey);
        return remembered && *remembered == platform::Array{id};
    }));
    EXPECT_TRUE(pingtest::settle());
}

} // namespace
