// An ad's purchase offer: its quantity rule and status words, report URL
// templates filled with escaped values, and reporting: every template pinged
// at the reference server, and the ad's full-screen view closed on success
// only (on the main thread, also when the report comes from another thread).
#include "InAppPurchaseTestSupport.h"

#include "platform/foundation/Text.h"
#include "sdk/render/DVAInAppPurchase.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Status = DVAInAppPurchaseStatus;

// A new offer starts with quantity 1 and the status Error. One purchase object runs through all
// the cases, so their order matters: 0 after 10 shows that a refused value replaces the old one,
// and 9 after 11 shows that a later valid value is taken again.
TEST(InAppPurchase, QuantitiesOutsideOneToTenAreStoredAsZero) {
    auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
    EXPECT_EQ(purchase->quantity(), 1);
    EXPECT_EQ(purchase->purchaseStatus(), Status::Error);
    const struct {
        // The setter is given 64 bits and the getter returns 32, so the last case, 1LL << 33, lies
        // beyond what the stored type can hold.
        std::int64_t given;
        std::int32_t stored;
    } cases[] = {{1, 1}, {10, 10}, {0, 0}, {11, 0}, {9, 9}, {-1, 0}, {1LL << 33, 0}};
    for (const auto& c : cases) {
        purchase->setQuantity(c.given);
        EXPECT_EQ(purchase->quantity(), c.stored) << c.given;
    }
}

// The values 7 and -1 name no status and fall back to "error", the same word as 0.
TEST(InAppPurchase, StatusWords) {
    const struct {
        std::int32_t status;
        const char* word;
    } cases[] = {{0, "error"}, {1, "success"}, {2, "cancel"}, {3, "invalid product"}, {7, "error"}, {-1, "error"}};
    for (const auto& c : cases)
        EXPECT_EQ(DVAInAppPurchase::stringForStatus(static_cast<Status>(c.status)), c.word) << c.status;
}

TEST(InAppPurchase, DescriptionNamesProductAndQuantity) {
    auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
    purchase->setProductID("gems");
    purchase->setQuantity(3);
    const std::string text = purchase->description();
    // The object's address differs from run to run, so only the text before and after it is
    // compared.
    EXPECT_TRUE(text.starts_with("<DVAInAppPurchase: 0x")) << text;
    EXPECT_TRUE(text.ends_with(">(\n  productID: gems,\n  quantity: 3)")) << text;
}

// Each value is one URL parameter whatever it holds; known placeholders are
// filled, unknown ones removed, "@@" is a literal "@".
TEST(InAppPurchase, TemplatesAreFilledWithEscapedValues) {
    // In "me@home@" the "@" signs become %40, so a value cannot be read as a placeholder. In
    // "../%2e?" the percent sign itself becomes %25, giving %252e: a value that looks escaped
    // already is escaped once more, not passed through.
    const struct {
        const char* productID;
        const char* sku;
    } cases[] = {
        {"gems", "gems"},
        {"a&b=c", "a%26b%3Dc"},
        {"x#y", "x%23y"},
        {"two words", "two%20words"},
        {"caf\u00e9 \u00fc", "caf%C3%A9%20%C3%BC"},
        {"me@home@", "me%40home%40"},
        {"../%2e?", "..%2F%252e%3F"},
    };
    for (const auto& c : cases) {
        auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
        purchase->setProductID(c.productID);
        purchase->setQuantity(2);
        purchase->setPurchaseStatus(Status::Successful);
        // Only the values are escaped, not the template around them: its "&", "=" and the fragment
        // "#f" come out as written, and "a@@b" turns into "a@b".
        EXPECT_EQ(purchase->expandedURLStringForURLStringFormat(
                      "https://r.test/p?sku=@sku@&q=@quantity@&s=@status@&u=@unknown@&mail=a@@b#f"),
                  std::string("https://r.test/p?sku=") + c.sku + "&q=2&s=1&u=&mail=a@b#f")
            << c.productID;
    }
    // Without a product ID its placeholder goes; the SDK's own values are filled.
    auto purchase = DVAInAppPurchase::createWithViewController(nullptr);
    auto expanded = purchase->expandedURLStringForURLStringFormat("sku=@sku@&sdk=@sdkversion@&os=@osversion@&end");
    ASSERT_TRUE(expanded);
    EXPECT_TRUE(expanded->starts_with("sku=&sdk=")) << *expanded;
    EXPECT_EQ(expanded->find('@'), std::string::npos) << *expanded;
    // The version values depend on the build and the system, so they are not compared; this only
    // makes sure that the system version is not empty.
    EXPECT_EQ(expanded->find("&os=&"), std::string::npos) << *expanded;
}

// Each test gets a server of its own, so hit counts start at zero and the expected totals are
// those of one test.
class InAppPurchaseReport : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = pingtest::startTrustedServer();
        ASSERT_TRUE(server_);
    }
    // Three templates, of which the middle one is no URL and yields no ping. One report therefore
    // means two hits under "/ping/", one on each path, and the bad template does not stop the one
    // after it.
    std::shared_ptr<DVAInAppPurchase> offer(const std::shared_ptr<DVAViewController>& screen) {
        auto purchase = DVAInAppPurchase::createWithViewController(screen);
        purchase->setProductID("a b&c");
        purchase->setQuantity(4);
        purchase->setReportingURLStringFormats({server_->baseURL() + "/ping/iap?s=@status@&sku=@sku@&q=@quantity@",
                                                "not a url at all", server_->baseURL() + "/ping/other?s=@status@"});
        return purchase;
    }
    // Queries stay in order of arrival. Each path gets one ping per report, and the tests wait for
    // a report's pings before making the next, so the order is that of the reports.
    std::vector<std::string> queries(const std::string& path) const {
        std::vector<std::string> list;
        for (const auto& hit : server_->hits(path)) list.push_back(hit.query);
        return list;
    }

    std::unique_ptr<adserver::AdServer> server_;
};

TEST_F(InAppPurchaseReport, EveryTemplateIsPingedAndOnlySuccessClosesTheScreen) {
    auto screen = std::make_shared<iaptest::Screen>();
    auto purchase = offer(screen);
    purchase->reportPurchaseStatus(Status::Cancel);
    // The status is set before reportPurchaseStatus returns; the pings need the main loop to run.
    EXPECT_EQ(purchase->purchaseStatus(), Status::Cancel);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server_->hitCount("/ping/") == 2; }, 60));
    EXPECT_EQ(queries("/ping/iap"), std::vector<std::string>{"s=2&sku=a%20b%26c&q=4"});
    EXPECT_EQ(screen->relinquished, 0);

    // Reported again (nothing guards against it), now from another thread.
    std::thread([&] { purchase->reportPurchaseStatus(Status::Successful); }).join();
    // The join blocks this thread until the report has returned, so the status can be read here
    // without a race. The screen must still be told on the main thread, which is checked below.
    EXPECT_EQ(purchase->purchaseStatus(), Status::Successful);
    // The server's hits add up: two from the cancel and two from the success make 4.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server_->hitCount("/ping/") == 4; }, 60));
    EXPECT_EQ(queries("/ping/iap"), (std::vector<std::string>{"s=2&sku=a%20b%26c&q=4", "s=1&sku=a%20b%26c&q=4"}));
    EXPECT_EQ(queries("/ping/other"), (std::vector<std::string>{"s=2", "s=1"}));
    // One call for two reports: the cancel added none.
    EXPECT_EQ(screen->relinquished, 1);
    EXPECT_TRUE(screen->onMainThread);
}

TEST_F(InAppPurchaseReport, ASuccessWhoseScreenIsGoneStillPings) {
    auto screen = std::make_shared<iaptest::Screen>();
    auto purchase = offer(screen);
    // This drops the last strong reference. The offer does not keep its screen alive, so
    // adViewController() gives null afterwards, and a success then has nothing to close but still
    // sends both pings.
    screen.reset();
    purchase->reportPurchaseStatus(Status::Successful);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return server_->hitCount("/ping/") == 2; }, 60));
    EXPECT_EQ(purchase->adViewController(), nullptr);
}

} // namespace
