/*
 * Drives the debug options screen the way a person would, against a local reference server. The
 * fixture starts the server, points the SDK's settings at it and presents the screen; a test then
 * taps alert buttons by title and checks the next alert, the embedded browser, the requests that
 * reached the server and the number of dismissals. Settings live in process-wide objects, so SetUp
 * puts them in a known state before each test. Animations and request timeouts follow a manual
 * clock that the tests advance. A test that opens the screen again must first reset the dismissal
 * count.
 */
#include "sdk/render/DVADebugOptionsViewController.h"

#include "adserver/lib/AdServer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/TrustSettings.h"
#include "platform/net/URLConnection.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAURLUtilities.h"

#include "sdk/render/DVAImages.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::AlertView;
using platform::AlertViewPtr;
using platform::Value;
using platform::testing::runMainUntil;

namespace {

// The bound of every wait: the screens and the status services answer in
// milliseconds on a quiet machine, far later on a loaded one.
constexpr double kWait = 60.0;
constexpr const char* kTroubleshootingLinked = "The device is successfully linked for troubleshooting.";
constexpr const char* kPreviewLinked = "The device is successfully linked for creative preview.";
constexpr const char* kNoCreative = "There was no creative pushed from ZAZ to the device.";
constexpr const char* kSystemError = "In-app preview failed to load because of a system error. Please try again later.";

// Counts the dismissals instead of keeping a flag, so that a screen closed twice is noticed.
struct DismissRecorder : DVADebugOptionsViewControllerDelegate {
    int calls = 0;
    bool debugOptionsViewControllerDidDismiss(const std::shared_ptr<DVADebugOptionsViewController>&) override {
        ++calls;
        return true;
    }
};

// The screen presented over a root controller, with the reference server's
// status services configured as the server's constants would set them.
struct DebugOptionsTest : ::testing::Test {
    // Simulated time stands still until a test advances it, so animations and request timeouts
    // happen when the test wants them.
    platform::testing::ManualClockScope clock;
    std::unique_ptr<adserver::AdServer> server;
    std::shared_ptr<platform::Window> window = platform::Window::create();
    std::shared_ptr<platform::ViewController> root = platform::ViewController::create();
    std::shared_ptr<DismissRecorder> recorder = std::make_shared<DismissRecorder>();
    // The screen opened last. It stays referenced after its dismissal, so a test can still inspect
    // it.
    std::shared_ptr<DVADebugOptionsViewController> screen;

    void SetUp() override {
        platform::Error error;
        // A failed start is fatal here, and the test framework then does not run the test body,
        // which would use a null server.
        server = adserver::AdServer::start({}, &error);
        ASSERT_TRUE(server) << error.description();
        // The server is reached over https with its own certificate, which has to be trusted
        // before the SDK sends it a request.
        platform::TrustSettings::shared().addTrustedCertificatesPEM(server->certificatePEM());
        // Sends requests for built-in endpoints, such as the default bad-ad report path, to the
        // local server.
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server->baseURL());
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        // Needs the running server, whose base URL goes into the stored addresses.
        configure(true, true);
        // Not linked yet and no debug mode, reports to the built-in endpoint, as on a fresh install.
        defaults()->removeObjectForKey(kDVADebugDeviceIdentifierKey);
        defaults()->removeObjectForKey(kDVABadAdReportPathKey);
        DVAApplication::sharedInstance()->setDebugModeEnabled(false);
        platform::SafariViewController::setAvailable(true);
        platform::Application::sharedApplication()->clearURLRecords();
    }

    void TearDown() override {
        // An alert left by a failed test would otherwise be taken for the next test's top alert.
        for (const auto& alert : AlertView::visibleAlertViews()) alert->dismissWithClickedButtonIndexAnimated(0, false);
        platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, std::nullopt);
    }

    static std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standard(); }

    void configure(bool debugSignals, bool inAppPreview) {
        // The feature switches are stored as the texts 1 and 0.
        defaults()->setObjectForKey(debugSignals ? "1" : "0", kDVAEnableDebugSignalsKey);
        defaults()->setObjectForKey(inAppPreview ? "1" : "0", kDVAEnableInAppPreviewKey);
        // The addresses are written on each call too, so a test that wants another one must store
        // it after calling configure.
        defaults()->setObjectForKey(server->baseURL() + adserver::kDebugLinkingPath, kDVADebugDeviceLinkingURLKey);
        defaults()->setObjectForKey(server->baseURL() + adserver::kDebugSignalStatusPath, kDVADebugSignalStatusURLKey);
        defaults()->setObjectForKey(server->baseURL() + adserver::kInAppPreviewStatusPath, kDVAInAppPreviewStatusURLKey);
    }

    // Lets an animated presentation or dismissal finish: its time passes on
    // the clock, and the main loop runs until the screen is in no transition.
    void settle() {
        clock.advance(0.5s);
        // A null screen counts as settled. Otherwise both transition flags must be clear, because
        // a tap during the transition would test a different situation.
        runMainUntil([&] { return !screen || (!screen->isBeingPresented() && !screen->isBeingDismissed()); }, kWait);
        // Gives work queued by the end of the transition a chance to run before the caller looks
        // at the result.
        platform::testing::spinMain();
    }

    void open(std::optional<std::string> adUnit = "/123/banner", std::optional<std::string> debugText = "creative 42") {
        // Makes a new screen on each call; the settings and the recorder's count carry over from
        // the previous one.
        screen = DVADebugOptionsViewController::debugOptionsViewControllerWithAdUnitID(std::move(adUnit));
        screen->setAdDebugDialogString(std::move(debugText));
        // The debug text and the delegate are set before presentation, since the first alert may
        // already show the text.
        screen->setDelegate(recorder);
        root->presentViewControllerAnimatedCompletion(screen, true);
        settle();
    }

    static AlertViewPtr topAlert() {
        auto alerts = AlertView::visibleAlertViews();
        // The last alert in the list is the one on top; null means that none is showing.
        return alerts.empty() ? nullptr : alerts.back();
    }
    static std::string topTitle() {
        auto alert = topAlert();
        // A text for the missing alert lets tests compare titles without a null check and makes a
        // failed comparison readable.
        return alert ? alert->title() : "(no alert)";
    }
    static std::vector<std::string> buttons(const AlertViewPtr& alert) {
        std::vector<std::string> titles;
        // No alert gives an empty list, so a comparison fails instead of following a null pointer.
        for (long i = 0; alert && i < alert->numberOfButtons(); ++i) titles.push_back(alert->buttonTitleAtIndex(i));
        return titles;
    }
    void tap(const std::string& title) {
        auto alert = topAlert();
        // A fatal check inside a helper leaves only the helper; the test that called it goes on to
        // its next line.
        ASSERT_TRUE(alert) << "no alert to tap " << title;
        ASSERT_TRUE(alert->tapButtonWithTitle(title)) << "no button " << title << " in " << alert->title();
    }
    bool waitForAlert(const std::string& title) {
        // Compares the title anew on each poll, so an alert with another title does not end the
        // wait.
        return runMainUntil([&] { return topTitle() == title; }, kWait);
    }
    // The screen went away and the delegate heard of it once.
    bool dismissed() {
        // The dismissal is animated, so its time has to pass before the presented controller can
        // be gone.
        settle();
        // Waiting for any call and then requiring exactly one tells a missing dismissal and a
        // doubled one apart from a correct one.
        return runMainUntil([&] { return recorder->calls > 0; }, kWait) && recorder->calls == 1 &&
               !root->presentedViewController();
    }
    std::shared_ptr<platform::SafariViewController> browser() const {
        // The browser is embedded as a child controller of the screen, not presented over it. Null
        // means that it has not been opened, which tests also use as a condition to wait on.
        for (const auto& child : screen->childViewControllers()) {
            if (auto b = std::dynamic_pointer_cast<platform::SafariViewController>(child)) return b;
        }
        return nullptr;
    }
    std::optional<std::string> deviceIdentifier() const { return defaults()->stringForKey(kDVADebugDeviceIdentifierKey); }
    void scriptStatus(const std::string& service, const std::string& json) {
        // Wraps the answer for one service: signal_status with {"status": 404} becomes {"debug":
        // {"signal_status": {"status": 404}}}. The text must be valid JSON, since the parsed value
        // is used without a check.
        server->setScenario(Value(platform::Dictionary{{"debug", Value(platform::Dictionary{{service, *platform::jsonParse(json)}})}}));
    }
    // Counts arrivals at the built-in report path only; a report sent to a configured address does
    // not show up here.
    std::vector<adserver::Hit> reports() const { return server->hits(kDVABadAdReportPath); }
};

} // namespace

// The options menu needs at least one enabled feature and a linking address that is a string and
// parses as a URL. If either is missing, the screen goes straight to the ad information.
TEST_F(DebugOptionsTest, OpensOnTheAdInformationUnlessAFeatureAndALinkingPageAreSet) {
    struct Case {
        std::string name;
        bool debugSignals, inAppPreview;
        Value linkingURL;
        std::string firstAlert;
    } const cases[] = {
        {"both features", true, true, Value("https://example.com/link"), "Debug Options"},
        {"troubleshooting only", true, false, Value("https://example.com/link"), "Debug Options"},
        {"creative preview only", false, true, Value("https://example.com/link"), "Debug Options"},
        {"no feature", false, false, Value("https://example.com/link"), "Debug Ad Information"},
        {"no linking page", true, true, Value(), "Debug Ad Information"},
        {"a linking page that is no URL", true, true, Value("a b"), "Debug Ad Information"},
        {"a linking page that is no string", true, true, Value(7), "Debug Ad Information"},
    };
    for (const auto& c : cases) {
        // The screen is opened once per case, and dismissed() requires a count of exactly one.
        recorder->calls = 0;
        // Comes before the case's own linking address is stored, because configure writes that
        // setting as well.
        configure(c.debugSignals, c.inAppPreview);
        if (c.linkingURL.isNull()) defaults()->removeObjectForKey(kDVADebugDeviceLinkingURLKey);
        else defaults()->setObjectForKey(c.linkingURL, kDVADebugDeviceLinkingURLKey);
        open();
        EXPECT_EQ(topTitle(), c.firstAlert) << c.name;
        if (c.firstAlert == "Debug Options") {
            // The menu offers both features even when only one is enabled; the disabled one says
            // so when it is chosen.
            EXPECT_EQ(buttons(topAlert()),
                      (std::vector<std::string>{"Dismiss", "Ad Information", "Creative Preview", "Troubleshooting"}));
            EXPECT_EQ(topAlert()->message(), "");
            tap("Dismiss");
        } else {
            tap("OK");
        }
        EXPECT_TRUE(dismissed()) << c.name;
    }
}

TEST_F(DebugOptionsTest, AdInformationShowsTheDebugTextAndCopiesItExactly) {
    // A line break, quotes and a non-ASCII letter show that the text reaches the alert and the
    // pasteboard unchanged.
    open("/123/banner", "line one\nline \"two\" \u00e9");
    tap("Ad Information");
    ASSERT_EQ(topTitle(), "Debug Ad Information");
    EXPECT_EQ(topAlert()->message(), "line one\nline \"two\" \u00e9");
    EXPECT_EQ(buttons(topAlert()), (std::vector<std::string>{"OK", "Copy", "Report"}));
    tap("Copy");
    EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "line one\nline \"two\" \u00e9");
    EXPECT_TRUE(dismissed());
    // Copying must not also send a report.
    EXPECT_TRUE(reports().empty());
}

TEST_F(DebugOptionsTest, WithoutDebugTextTheInformationOnlyClosesTheScreen) {
    // With no feature enabled the information alert is the first one, so no menu choice is needed.
    configure(false, false);
    // A marker that has to survive the test, showing that nothing was copied.
    platform::Pasteboard::generalPasteboard()->setString("untouched");
    // No text at all gives a placeholder message and OK alone. An empty text, tried further down,
    // still gets all three buttons.
    open("/123/banner", std::nullopt);
    ASSERT_EQ(topTitle(), "Debug Ad Information");
    EXPECT_EQ(topAlert()->message(), "Creative information is not available");
    EXPECT_EQ(buttons(topAlert()), (std::vector<std::string>{"OK"}));
    tap("OK");
    EXPECT_TRUE(dismissed());

    // An empty text is shown as such; its buttons only close the screen.
    recorder->calls = 0;
    open("/123/banner", "");
    EXPECT_EQ(buttons(topAlert()), (std::vector<std::string>{"OK", "Copy", "Report"}));
    tap("Copy");
    EXPECT_TRUE(dismissed());
    // Copy was tapped, but an empty text must not replace what the pasteboard holds.
    EXPECT_EQ(platform::Pasteboard::generalPasteboard()->string(), "untouched");
    EXPECT_TRUE(reports().empty());
}

TEST_F(DebugOptionsTest, ReportPostsTheDebugTextAsJSONToTheReportEndpoint) {
    open("/123/banner", "creative 42 \"quoted\"");
    tap("Ad Information");
    tap("Report");
    // The screen closes without waiting for the report, which is why its arrival is awaited
    // separately.
    EXPECT_TRUE(dismissed());
    ASSERT_TRUE(runMainUntil([&] { return !reports().empty(); }, kWait));
    const auto hit = reports().front();
    EXPECT_EQ(hit.method, "POST");
    EXPECT_EQ(hit.scheme, "https");
    EXPECT_EQ(hit.header("Content-Type"), "application/json");
    // Compared as parsed JSON, so the way the quotes are escaped does not matter.
    EXPECT_EQ(*platform::jsonParse(hit.body), Value(platform::Dictionary{{"debugHeader", "creative 42 \"quoted\""}}));
}

TEST_F(DebugOptionsTest, BadAdReportGoesToTheConfiguredEndpointWithNullForNoText) {
    defaults()->setObjectForKey(server->baseURL() + "/badad/custom", kDVABadAdReportPathKey);
    // Sent without opening a screen. The missing text still produces a report, with a JSON null in
    // place of the string.
    DVASendBadAdReport(std::nullopt);
    ASSERT_TRUE(runMainUntil([&] { return server->hitCount("/badad/custom") == 1; }, kWait));
    EXPECT_EQ(server->hits("/badad/custom").front().body, R"({"debugHeader":null})");

    // An empty setting means the built-in endpoint; a setting that is no URL sends nothing.
    defaults()->setObjectForKey("", kDVABadAdReportPathKey);
    DVASendBadAdReport("x");
    ASSERT_TRUE(runMainUntil([&] { return reports().size() == 1; }, kWait));
    // Contains spaces and so is no URL. The report for y has to be dropped, not sent to the
    // built-in endpoint instead.
    defaults()->setObjectForKey("not a url", kDVABadAdReportPathKey);
    DVASendBadAdReport("y");
    defaults()->removeObjectForKey(kDVABadAdReportPathKey);
    const std::string longText(200000, 'z');  // goes out whole
    DVASendBadAdReport(longText);
    // The two expected reports are x and the long text. The pause after this gives a wrongly sent
    // y time to arrive before the count is checked again.
    ASSERT_TRUE(runMainUntil([&] { return reports().size() == 2; }, kWait));
    platform::testing::spinMain(0.2);
    EXPECT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports().back().body, R"({"debugHeader":")" + longText + R"("})");
}

TEST_F(DebugOptionsTest, AReportServerThatNeverAnswersDoesNotHoldTheScreen) {
    platform::testing::LoopbackServer silent;
    platform::testing::Route never;
    // The request is accepted but gets no response, so only the client's timeout can end it.
    never.neverAnswer = true;
    silent.route("/report", never);
    defaults()->setObjectForKey(silent.url("/report"), kDVABadAdReportPathKey);
    open();
    tap("Ad Information");
    tap("Report");
    EXPECT_TRUE(dismissed());  // at once, without waiting for an answer
    // The request has to be under way before the clock moves, or the timeout would not be tested
    // on it.
    ASSERT_TRUE(runMainUntil([&] { return silent.requestCount() == 1; }, kWait));
    // One second past the default limit. The failure must bring up no alert, because the screen it
    // belongs to is already closed.
    clock.advance(platform::Seconds(platform::URLRequest::kDefaultTimeoutInterval + 1));  // the report times out quietly
    platform::testing::spinMain(0.2);
    EXPECT_EQ(topAlert(), nullptr);
    EXPECT_EQ(silent.requestCount(), 1u);  // never retried
}

TEST_F(DebugOptionsTest, TroubleshootingLinksTheDeviceFirstAndThenReportsItLinked) {
    // SetUp removed the identifier; with one present the first tap would ask the status service
    // instead.
    ASSERT_FALSE(deviceIdentifier());
    open("/123/banner");
    tap("Troubleshooting");
    // First use: a device identifier is made and the linking page opens, no status is asked.
    auto identifier = deviceIdentifier();
    ASSERT_TRUE(identifier);
    auto page = browser();
    // No wait is needed: without an identifier the page opens directly and not after an answer
    // from the server.
    ASSERT_TRUE(page);
    EXPECT_EQ(page->view()->superview(), screen->view());
    // Frames are settled by a layout pass, so it is forced before the page is compared with the
    // screen's bounds.
    screen->view()->layoutIfNeeded();
    EXPECT_EQ(page->view()->frame(), screen->view()->bounds());
    // The page receives the identifier just stored and the ad unit as query parameters; the server
    // later recognizes the device by that identifier.
    EXPECT_EQ(dva_parameterValueForKey(page->URL(), "linkedDeviceId"), identifier);
    EXPECT_EQ(dva_parameterValueForKey(page->URL(), "adSlotPath"), "/123/banner");
    EXPECT_EQ(server->hitCount(adserver::kDebugSignalStatusPath), 0u);

    // The person visits the page in the browser, which links the device, and closes it.
    platform::URLResponsePtr response;
    platform::Error error;
    std::optional<platform::Data> body;
    std::thread visit([&] { body = platform::URLConnection::sendSynchronousRequest(platform::URLRequest(page->URL()), &response, &error); });
    // The joined thread no longer writes to response, error and body, so they can be read from
    // here on.
    visit.join();
    ASSERT_TRUE(body) << error.description();
    // Leaving the browser closes the debug screen as well.
    page->tapDone();
    EXPECT_TRUE(dismissed());

    // The next choice asks the status service, which now knows the device.
    recorder->calls = 0;
    open("/123/banner");
    tap("Troubleshooting");
    ASSERT_TRUE(waitForAlert(kTroubleshootingLinked));
    // The positive answer does more than show an alert: it switches debug mode on for the
    // application.
    EXPECT_TRUE(DVAApplication::sharedInstance()->debugModeEnabled());
    EXPECT_EQ(buttons(topAlert()), (std::vector<std::string>{"Dismiss"}));
    const auto status = server->hits(adserver::kDebugSignalStatusPath);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].method, "GET");
    EXPECT_NE(status[0].query.find("linkedDeviceId=" + *identifier), std::string::npos);
    tap("Dismiss");
    EXPECT_TRUE(dismissed());
    // A second use must keep the identifier, since a new one would be unknown to the server and
    // the link would be lost.
    EXPECT_EQ(deviceIdentifier(), identifier);  // kept for good
}

TEST_F(DebugOptionsTest, TroubleshootingAnswersOtherThanDebugModeOneTurnDebugModeOffAndOpenTheLinkingPage) {
    // With an identifier stored beforehand, the choice asks the status service at once.
    defaults()->setObjectForKey("device-1", kDVADebugDeviceIdentifierKey);
    struct Case {
        std::string name, script;
        bool linked;
    } const cases[] = {
        {"linked", R"({"body": "{\"debug_mode\": \"1\"}"})", true},
        {"debug_mode is the number 1", R"({"body": "{\"debug_mode\": 1}"})", false},
        {"debug_mode 0", R"({"body": "{\"debug_mode\": \"0\"}"})", false},
        {"an array", R"({"body": "[\"1\"]"})", false},
        {"garbage", R"({"body": "<html>oops"})", false},
        {"an empty body", R"({"body": ""})", false},
        {"a server error", R"({"status": 500, "body": "{\"debug_mode\": \"1\"}"})", false},
        {"not found", R"({"status": 404})", false},
    };
    for (const auto& c : cases) {
        recorder->calls = 0;
        // Starts from the opposite of the expected result, so the check at the end shows that the
        // answer itself changed the setting, both on and off.
        DVAApplication::sharedInstance()->setDebugModeEnabled(!c.linked);
        scriptStatus("signal_status", c.script);
        open();
        tap("Troubleshooting");
        if (c.linked) {
            ASSERT_TRUE(waitForAlert(kTroubleshootingLinked)) << c.name;
            tap("Dismiss");
        } else {
            // Here the page opens only after the answer has arrived, so it has to be waited for.
            ASSERT_TRUE(runMainUntil([&] { return browser() != nullptr; }, kWait)) << c.name;
            EXPECT_EQ(dva_parameterValueForKey(browser()->URL(), "linkedDeviceId"), "device-1");
            browser()->tapDone();
        }
        EXPECT_EQ(DVAApplication::sharedInstance()->debugModeEnabled(), c.linked) << c.name;
        EXPECT_TRUE(dismissed()) << c.name;
    }
}

TEST_F(DebugOptionsTest, CreativePreviewAnswersFollowTheTokenAndStatusRules) {
    defaults()->setObjectForKey("device-1", kDVADebugDeviceIdentifierKey);
    // The four ways the screen can react. The first goes with a stored token; the other three
    // leave none.
    enum class Outcome { PreviewLinked, LinkingPage, NoCreative, SystemError };
    struct Case {
        std::string name, script;
        Outcome outcome;
        // The token is tried first. Without a usable one the status text decides: 1 opens the
        // linking page, 2 reports that nothing was pushed, and anything else is a system error. A
        // null token with status 2 therefore ends in NoCreative.
        std::optional<std::string> token;  // the stored token afterwards
    } const cases[] = {
        {"a token", R"({"body": "{\"gct\": \"tok-1\"}"})", Outcome::PreviewLinked, "tok-1"},
        {"a token wins over a status", R"({"body": "{\"status\": \"1\", \"gct\": \"tok-2\"}"})", Outcome::PreviewLinked, "tok-2"},
        {"status 1", R"({"body": "{\"status\": \"1\"}"})", Outcome::LinkingPage, std::nullopt},
        {"status 2", R"({"body": "{\"status\": \"2\"}"})", Outcome::NoCreative, std::nullopt},
        {"another status", R"({"body": "{\"status\": \"3\"}"})", Outcome::SystemError, std::nullopt},
        {"status as a number", R"({"body": "{\"status\": 1}"})", Outcome::SystemError, std::nullopt},
        {"an array", R"({"body": "[]"})", Outcome::SystemError, std::nullopt},
        {"garbage", R"({"body": "not json at all"})", Outcome::SystemError, std::nullopt},
        {"a server error", R"({"status": 503, "body": "{\"gct\": \"tok\"}"})", Outcome::SystemError, std::nullopt},
        // A token is text (a number counts as its digits); a null, an empty text or a collection is no token.
        {"a numeric token", R"({"body": "{\"gct\": 42}"})", Outcome::PreviewLinked, "42"},
        {"a null token", R"({"body": "{\"gct\": null}"})", Outcome::SystemError, std::nullopt},
        {"a null token and status 2", R"({"body": "{\"gct\": null, \"status\": \"2\"}"})", Outcome::NoCreative, std::nullopt},
        {"an empty token and status 1", R"({"body": "{\"gct\": \"\", \"status\": \"1\"}"})", Outcome::LinkingPage, std::nullopt},
        {"a list as token", R"({"body": "{\"gct\": [\"tok\"]}"})", Outcome::SystemError, std::nullopt},
        {"an object as token", R"({"body": "{\"gct\": {\"id\": \"tok\"}}"})", Outcome::SystemError, std::nullopt},
    };
    for (const auto& c : cases) {
        recorder->calls = 0;
        // Cleared so that a token from the previous case cannot pass for this one's result.
        DVAApplication::sharedInstance()->setInAppPreviewCreativeToken(std::nullopt);
        scriptStatus("preview_status", c.script);
        open();
        tap("Creative Preview");
        // Each outcome is waited for by its own sign, an alert title or the browser, because the
        // answer arrives later than the tap.
        switch (c.outcome) {
        case Outcome::PreviewLinked: ASSERT_TRUE(waitForAlert(kPreviewLinked)) << c.name; break;
        case Outcome::NoCreative: ASSERT_TRUE(waitForAlert(kNoCreative)) << c.name; break;
        case Outcome::SystemError: ASSERT_TRUE(waitForAlert(kSystemError)) << c.name; break;
        case Outcome::LinkingPage: ASSERT_TRUE(runMainUntil([&] { return browser() != nullptr; }, kWait)) << c.name; break;
        }
        EXPECT_EQ(DVAApplication::sharedInstance()->inAppPreviewCreativeToken(), c.token) << c.name;
        // The linking page is closed from the browser; the other outcomes leave an alert with a
        // Dismiss button.
        if (c.outcome == Outcome::LinkingPage) browser()->tapDone();
        else tap("Dismiss");
        EXPECT_TRUE(dismissed()) << c.name;
    }
}

TEST_F(DebugOptionsTest, CreativePreviewFromTheReferenceServerBeforeAndAfterLinking) {
    // The identifier exists on the device but has not been linked at the server, so the status
    // service sends the person to the linking page.
    defaults()->setObjectForKey("device-9", kDVADebugDeviceIdentifierKey);
    open();
    tap("Creative Preview");  // the server does not know the device yet
    ASSERT_TRUE(runMainUntil([&] { return browser() != nullptr; }, kWait));
    // Copied as text before the page is closed, so the visit below can use the same address.
    const std::string linkingPage = browser()->URL()->absoluteString();
    // A search that may match at position 0 only, which makes this a test for the prefix.
    EXPECT_EQ(linkingPage.rfind(server->baseURL() + adserver::kDebugLinkingPath + "?", 0), 0u);
    browser()->tapDone();
    EXPECT_TRUE(dismissed());

    // Plays the visit to the linking page, which links the device at the server. It is joined at
    // once because the next status request depends on it.
    std::thread([&] {
        platform::URLResponsePtr response;
        platform::URLConnection::sendSynchronousRequest(platform::URLRequest(platform::URL::create(linkingPage)), &response,
                                                        nullptr);
    }).join();
    recorder->calls = 0;
    open();
    tap("Creative Preview");  // linked, nothing pushed yet
    ASSERT_TRUE(waitForAlert(kNoCreative));
    tap("Dismiss");
    EXPECT_TRUE(dismissed());

    // Now a creative is waiting for the linked device, so the same choice leads to a token.
    server->setScenario(*platform::jsonParse(R"({"debug": {"preview_creative": "creative-token-7"}})"));
    recorder->calls = 0;
    open();
    tap("Creative Preview");
    ASSERT_TRUE(waitForAlert(kPreviewLinked));
    EXPECT_EQ(DVAApplication::sharedInstance()->inAppPreviewCreativeToken(), "creative-token-7");
    tap("Dismiss");
    EXPECT_TRUE(dismissed());
}

TEST_F(DebugOptionsTest, ADisabledFeatureSaysSo) {
    // Troubleshooting stays enabled, so the menu still appears and the disabled feature can be
    // chosen.
    configure(true, false);
    open();
    tap("Creative Preview");
    ASSERT_EQ(topTitle(), "Feature Not Enabled");
    EXPECT_EQ(topAlert()->message(), "");
    tap("Dismiss");
    EXPECT_TRUE(dismissed());
    // The choice is refused before an identifier is made or a service is asked.
    EXPECT_FALSE(deviceIdentifier());
    EXPECT_EQ(server->hitCount("/debug/"), 0u);
}

TEST_F(DebugOptionsTest, WithoutAnInAppBrowserTheLinkingPageOpensOutsideTheApp) {
    struct Case {
        std::string name;
        bool browserAvailable;
        std::string linkingURL;
    } const cases[] = {
        {"no in-app browser", false, "https://example.com/link"},
        {"a scheme the browser may not show", true, "linkapp://link"},
    };
    for (const auto& c : cases) {
        recorder->calls = 0;
        platform::Application::sharedApplication()->clearURLRecords();
        // Without an identifier Troubleshooting goes to the linking page directly, with no status
        // answer to wait for. It also means that each case makes its own identifier.
        defaults()->removeObjectForKey(kDVADebugDeviceIdentifierKey);
        // In the first case the browser itself is missing; in the second it is there, but the
        // address has a scheme it does not support.
        platform::SafariViewController::setAvailable(c.browserAvailable);
        defaults()->setObjectForKey(c.linkingURL, kDVADebugDeviceLinkingURLKey);
        // A plain ad unit needs no percent-encoding, so the opened address can be compared as a
        // whole text.
        open("unit");
        tap("Troubleshooting");
        EXPECT_FALSE(browser()) << c.name;
        // With no browser to close by hand, the screen has to close by itself after handing the
        // address over.
        EXPECT_TRUE(dismissed()) << c.name;
        const auto& opened = platform::Application::sharedApplication()->openedURLs();
        ASSERT_EQ(opened.size(), 1u) << c.name;
        EXPECT_EQ(opened[0], c.linkingURL + "?linkedDeviceId=" + *deviceIdentifier() + "&adSlotPath=unit") << c.name;
    }
}

TEST_F(DebugOptionsTest, StatusServiceFailuresShowTheSystemErrorAlert) {
    defaults()->setObjectForKey("device-1", kDVADebugDeviceIdentifierKey);
    // A service that never answers: the request times out on the clock.
    scriptStatus("signal_status", R"({"delay_ms": 600000, "body": "{}"})");
    open();
    tap("Troubleshooting");
    platform::testing::spinMain(0.2);
    EXPECT_EQ(topAlert(), nullptr);  // waiting for the answer
    // Time passes (in steps, whenever the load has started) until the request times out.
    ASSERT_TRUE(runMainUntil([&] {
        // Each poll moves the clock by five seconds. One large step could fall before the request
        // has started and would then not count toward its timeout.
        clock.advance(5s);
        return topTitle() == kSystemError;
    }, kWait));
    // A timeout is treated as a system error and not as an unlinked device: an alert appears
    // instead of the linking page, and debug mode stays off.
    EXPECT_FALSE(DVAApplication::sharedInstance()->debugModeEnabled());
    tap("Dismiss");
    EXPECT_TRUE(dismissed());

    // A service that cannot be reached.
    platform::testing::LoopbackServer gone;
    // The address is taken while the server runs; after the stop nothing answers there, so the
    // connection fails at once and no clock step is needed.
    const std::string unreachable = gone.url("/status");
    gone.stop();
    defaults()->setObjectForKey(unreachable, kDVAInAppPreviewStatusURLKey);
    recorder->calls = 0;
    open();
    tap("Creative Preview");
    ASSERT_TRUE(waitForAlert(kSystemError));
    tap("Dismiss");
    EXPECT_TRUE(dismissed());

    // No status service configured: the screen just closes.
    defaults()->removeObjectForKey(kDVAInAppPreviewStatusURLKey);
    recorder->calls = 0;
    open();
    tap("Creative Preview");
    // Nothing can be asked, so the choice ends in a dismissal with no alert.
    EXPECT_TRUE(dismissed());
    EXPECT_EQ(topAlert(), nullptr);
}

TEST_F(DebugOptionsTest, AnAnswerAfterTheScreenWasClosedIsKeptButShowsNothing) {
    // The person closes the screen while the status service is asked; its
    // answer still counts, but the closed screen shows no alert, opens no
    // linking page (in the app or outside it) and is not closed twice.
    defaults()->setObjectForKey("device-1", kDVADebugDeviceIdentifierKey);
    auto application = DVAApplication::sharedInstance();
    struct Case {
        std::string name, service, button, script;
        // Puts the setting in the state opposite to what the answer should cause, so that the
        // answered condition turns true only through the late answer.
        std::function<void()> before;
        std::function<bool()> answered;
    } const cases[] = {
        {"troubleshooting linked", "signal_status", "Troubleshooting", R"({"body": "{\"debug_mode\": \"1\"}"})",
         [&] { application->setDebugModeEnabled(false); }, [&] { return application->debugModeEnabled(); }},
        {"troubleshooting not linked", "signal_status", "Troubleshooting", R"({"body": "{}"})",
         [&] { application->setDebugModeEnabled(true); }, [&] { return !application->debugModeEnabled(); }},
        {"preview token", "preview_status", "Creative Preview", R"({"body": "{\"gct\": \"tok-3\"}"})",
         [&] { application->setInAppPreviewCreativeToken(std::nullopt); },
         [&] { return application->inAppPreviewCreativeToken() == "tok-3"; }},
        {"preview not linked", "preview_status", "Creative Preview", R"({"body": "{\"status\": \"1\"}"})",
         [&] { application->setInAppPreviewCreativeToken("old"); },
         [&] { return !application->inAppPreviewCreativeToken(); }},
    };
    // Run both ways, since an unlinked answer could open the page inside the app or outside it,
    // and neither may happen.
    for (const bool inAppBrowser : {true, false}) {
        platform::SafariViewController::setAvailable(inAppBrowser);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (inAppBrowser ? "" : ", no in-app browser"));
            recorder->calls = 0;
            platform::Application::sharedApplication()->clearURLRecords();
            c.before();
            scriptStatus(c.service, c.script);
            open();
            tap(c.button);
            // Follows the tap directly, before the main loop has delivered the answer to the
            // screen.
            screen->closeButton()->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
            EXPECT_TRUE(dismissed());
            // The checks that nothing appeared mean something only once the answer has been
            // handled, which the changed setting proves.
            ASSERT_TRUE(runMainUntil(c.answered, kWait));
            settle();
            EXPECT_EQ(topTitle(), "(no alert)");
            EXPECT_FALSE(browser());
            EXPECT_TRUE(platform::Application::sharedApplication()->openedURLs().empty());
            // Looked at again after the answer: dismissed() was satisfied before it came, and a
            // late second dismissal would show here.
            EXPECT_EQ(recorder->calls, 1);
        }
    }
}

TEST_F(DebugOptionsTest, VeryLongAdUnitIdsReachTheServicesWhole) {
    // The ad unit travels as a query parameter, so the status request's URL grows with it past
    // what the server takes.
    const std::string longUnit = "/123/" + std::string(100000, 'u');
    defaults()->setObjectForKey("device-1", kDVADebugDeviceIdentifierKey);
    open(longUnit);
    tap("Creative Preview");  // the service refuses the URL's length
    ASSERT_TRUE(waitForAlert(kSystemError));
    tap("Dismiss");
    EXPECT_TRUE(dismissed());

    recorder->calls = 0;
    open(longUnit);
    tap("Troubleshooting");  // not linked: the linking page opens for the whole ad unit
    // A failed status request has different results for the two features: creative preview showed
    // an alert above, while troubleshooting falls back to the linking page.
    ASSERT_TRUE(runMainUntil([&] { return browser() != nullptr; }, kWait));
    // The full length is compared, so an ad unit shortened on the way into the URL would be
    // noticed.
    EXPECT_EQ(dva_parameterValueForKey(browser()->URL(), "adSlotPath"), longUnit);
    browser()->tapDone();
    EXPECT_TRUE(dismissed());
}

TEST_F(DebugOptionsTest, CloseButtonClosesTheScreen) {
    open();
    auto close = screen->closeButton();
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibilityLabel(), "Close Debug Options");
    EXPECT_EQ(close->frame(), (platform::Rect{30, 30, 25, 25}));
    EXPECT_EQ(close->superview(), screen->view());
    auto image = close->imageForState(platform::ControlStateNormal);
    ASSERT_TRUE(image) << "the SDK's close-button image";
    // Compared by PNG bytes, which match even if the button holds a different image object.
    EXPECT_EQ(image->pngData(), DVACloseButtonImage()->pngData());
    // Closing from the button works while the options alert is still showing and must reach the
    // delegate once, as the alert's own buttons do.
    close->sendActionsForControlEvents(platform::ControlEventTouchUpInside);
    EXPECT_TRUE(dismissed());
}
