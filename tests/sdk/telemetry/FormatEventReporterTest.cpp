/*
 * Checks when a format's event reporter takes on the logger of the slot linked to it, and which
 * events that logger then carries. A test gives the slot a logger through the shared logging
 * hierarchy, links the slot with formatCreatedSlot and reads back the commands that the recording
 * script received for that logger's id. A load start reported before there is a logger is kept and
 * sent after adoption, behind the event that names the ad unit and class. One adoption mode may
 * take the logger at link time, the other waits for the hierarchy's notification.
 */
#include "tests/sdk/telemetry/ChronicleTestSupport.h"

#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAFormatEventReporter.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

using namespace chronicletest;
using platform::Dictionary;
using platform::Value;
using Adoption = DVAFormatEventReporter::LoggerAdoption;

namespace {

// Stand-ins for the slot and the format objects, named as the real ones.
struct Named : platform::Object {
    explicit Named(std::string name) : name(std::move(name)) {}
    std::string className() const override { return name; }
    std::string name;
};

class FormatEventReporterTest : public ChronicleFixture {
protected:
    void SetUp() override {
        ChronicleFixture::SetUp();
        setSettings(enabledSettings());
        executor_ = installRecordingScript();
    }
    // The slot takes a new logger as its root, as at the start of each load.
    std::shared_ptr<DVAChronicleLogger> newLoad() {
        // The fixture's pointer keeps the logger alive, because the hierarchy holds no strong
        // reference; a second call lets go of the load before.
        slotLogger_ = DVAChronicleLogger::create();
        DVALoggingHierarchy::sharedInstance()->setLoggerForRootObject(slotLogger_, slot_);
        return slotLogger_;
    }
    // Reads everything received so far, so the list for one logger grows from call to call and
    // sizes are totals.
    std::vector<std::string> eventsOf(const std::shared_ptr<DVAChronicleLogger>& logger) const {
        return eventNames(commandsOfLogger(received(executor_), logger->loggerID()));
    }

    std::shared_ptr<DVAChronicleJSCoreCommandExecutor> executor_;
    std::shared_ptr<Named> slot_ = std::make_shared<Named>("DVASlot");
    std::shared_ptr<DVAChronicleLogger> slotLogger_;
};

} // namespace

TEST_F(FormatEventReporterTest, AnInterstitialAdoptsTheSlotsLoggerAtLinkTime) {
    auto slotLogger = newLoad();
    auto interstitial = std::make_shared<Named>("DVAInterstitial");
    auto reporter = DVAFormatEventReporter::create("interstitial", Adoption::AtLinkOrOnNotification, interstitial,
                                                   [] { return std::optional<std::string>("unit/full"); });
    // There is no logger yet, so this start has to wait; it comes last in the list below, after
    // the adoption.
    reporter->loadStarted(1);
    reporter->formatCreatedSlot(slot_);
    EXPECT_EQ(reporter->logger(), slotLogger);
    const auto commands = commandsOfLogger(received(executor_), slotLogger->loggerID());
    EXPECT_EQ(eventNames(commands), (std::vector<std::string>{"env", "chronicle.created", "interstitial.ad_unit_id",
                                                              "interstitial.loading_started"}));
    EXPECT_EQ(commands[2]["params"]["interstitial"],
              Value(Dictionary{{"ad_unit_id", "unit/full"}, {"class", "DVAInterstitial"}}));
    reporter->loadSucceeded();
    EXPECT_EQ(eventsOf(slotLogger).back(), "interstitial.loading_succeeded");
}

TEST_F(FormatEventReporterTest, ABannerViewWaitsForTheNotificationAndIgnoresTheSameLogger) {
    auto slotLogger = newLoad();
    auto banner = std::make_shared<Named>("DVABannerView");
    auto reporter = DVAFormatEventReporter::create("bannerview", Adoption::OnNotification, banner,
                                                   [] { return std::nullopt; });
    reporter->loadStarted(Dictionary{{"size", Dictionary{{"width", 320.0}, {"height", 50.0}}}});
    reporter->formatCreatedSlot(slot_);
    EXPECT_FALSE(reporter->logger()) << "nothing at link time, although the slot has a logger";
    // Not even env and chronicle.created are out: they go ahead of a logger's first event, not
    // when it is created or set.
    EXPECT_TRUE(eventsOf(slotLogger).empty());

    DVALoggingHierarchy::sharedInstance()->setLoggerForRootObject(slotLogger, slot_);  // set again: the notification
    EXPECT_EQ(reporter->logger(), slotLogger);
    const auto commands = commandsOfLogger(received(executor_), slotLogger->loggerID());
    EXPECT_EQ(eventNames(commands), (std::vector<std::string>{"env", "chronicle.created", "bannerview.ad_unit_id",
                                                              "bannerview.loading_started"}));
    // The ad unit function returned no value, which is reported as an empty string and not left
    // out.
    EXPECT_EQ(commands[2]["params"]["bannerview"], Value(Dictionary{{"ad_unit_id", ""}, {"class", "DVABannerView"}}));
    EXPECT_EQ(commands[3]["params"]["bannerview"]["loading_started"]["size"]["width"], Value(320.0));

    // The same logger again reports nothing; a new load's logger gets the class event again.
    DVALoggingHierarchy::sharedInstance()->setLoggerForRootObject(slotLogger, slot_);
    // A repeated class event would make this five.
    EXPECT_EQ(eventsOf(slotLogger).size(), 4u);
    auto next = newLoad();
    EXPECT_EQ(reporter->logger(), next);
    // The load start is absent: it went to the first logger and is not sent twice.
    EXPECT_EQ(eventsOf(next), (std::vector<std::string>{"env", "chronicle.created", "bannerview.ad_unit_id"}));
    reporter->loadFailedWithError(platform::Error::withDescription("d", 3, "No fill."));
    EXPECT_EQ(eventsOf(next).back(), "bannerview.loading_failed");
}

TEST_F(FormatEventReporterTest, AnInterstitialLinkedBeforeTheSlotHasALoggerFollowsTheNotification) {
    // A null logger is accepted, so the link below finds a slot with nothing to adopt.
    DVALoggingHierarchy::sharedInstance()->setLoggerForRootObject(nullptr, slot_);  // the slot at creation
    auto interstitial = std::make_shared<Named>("DVAInterstitial");
    // No ad unit function is given; the class event is still sent.
    auto reporter = DVAFormatEventReporter::create("interstitial", Adoption::AtLinkOrOnNotification, interstitial, {});
    reporter->loadStarted(1);
    reporter->formatCreatedSlot(slot_);
    EXPECT_FALSE(reporter->logger());
    auto slotLogger = newLoad();
    EXPECT_EQ(reporter->logger(), slotLogger);
    EXPECT_EQ(eventsOf(slotLogger), (std::vector<std::string>{"env", "chronicle.created", "interstitial.ad_unit_id",
                                                              "interstitial.loading_started"}));
}
