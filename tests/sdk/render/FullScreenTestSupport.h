#pragma once
// Shared pieces of the full-screen tests: an app window with a root
// controller on a manual clock, a slot (its ad view makes a web view, so the
// tests run under xvfb-run and skip without a display) whose screen events
// are recorded together with the full-screen notifications, and a way to let
// clock-driven transitions run.
#include "platform/foundation/NotificationCenter.h"
#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/WebEngine.h"
#include "sdk/render/DVAIntermission.h"
#include "sdk/request/DVASlot.h"
#include "sdk/values/DVAMRAIDEventHandling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fullscreentest {

using namespace std::chrono_literals;

// What the slot's MRAID ad hears about its visibility.
struct VisibilityRecorder : DVAMRAIDEventHandling {
    std::vector<bool> heard;
    void MRAIDAdDidLoad() override {}
    void MRAIDAdDidUnload() override {}
    void updateVisibility(bool visible) override { heard.push_back(visible); }
    void updatePositionFromView(const std::shared_ptr<platform::View>&) override {}
    void notifyOrientationToMRAIDCreative() override {}
    void handleErrorAction(const std::string&, const std::string&) override {}
};

// Every screen event of the slot and every full-screen notification, in order.
// A composer's real delegate (the opener, behind the SDK's delegate proxy),
// counting the finishes it hears.
struct ComposerOpener : platform::MailComposeViewControllerDelegate, platform::MessageComposeViewControllerDelegate {
    int finishes = 0;
    void mailComposeControllerDidFinishWithResultError(const std::shared_ptr<platform::MailComposeViewController>&,
                                                       platform::MailComposeResult,
                                                       const std::optional<platform::Error>&) override {
        ++finishes;
    }
    void messageComposeViewControllerDidFinishWithResult(const std::shared_ptr<platform::MessageComposeViewController>&,
                                                         platform::MessageComposeResult) override {
        ++finishes;
    }
};

struct ScreenEvents : DVASlotAdEventDelegate {
    std::vector<std::string> log;
    bool slotWillPresentScreen(const DVASlotPtr&) override { return add("slot will present"); }
    bool slotWillDismissScreen(const DVASlotPtr&) override { return add("slot will dismiss"); }
    bool slotDidDismissScreen(const DVASlotPtr&) override { return add("slot did dismiss"); }
    bool add(std::string event) {
        log.push_back(std::move(event));
        return true;
    }
    long count(const std::string& event) const { return std::count(log.begin(), log.end(), event); }
};

class FullScreenTest : public ::testing::Test {
public:
    void SetUp() override {
        platform::Error error;
        if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
        window = platform::Window::create();
        root = platform::ViewController::create();
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        slot = DVASlot::create({0, 0, 320, 50});
        slot->setAdEventDelegate(events);
        auto center = platform::NotificationCenter::defaultCenter();
        for (const char* name : {kDVAAdModalViewControllerWillPresentFullScreenNotification,
                                 kDVAAdModalViewControllerDidDismissFullScreenNotification}) {
            std::string shortName = name == std::string(kDVAAdModalViewControllerWillPresentFullScreenNotification)
                                        ? "will present full screen"
                                        : "did dismiss full screen";
            tokens.push_back(center->addObserverForName(name, nullptr, nullptr, [this, shortName](const auto&) {
                events->add(shortName);
            }));
        }
    }
    void TearDown() override {
        for (const auto& token : tokens) platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
    }

    // Moves the clock on in small steps until the predicate holds (transitions and animations run on it).
    bool settle(const std::function<bool()>& predicate) { return clock.settle(predicate, 20.0s); }
    // Lets everything scheduled within `seconds` of the clock run.
    void pass(double seconds) { ASSERT_TRUE(clock.pass(platform::Seconds(seconds))); }
    std::shared_ptr<DVAIntermission> slotIntermission() const {
        return std::dynamic_pointer_cast<DVAIntermission>(slot->intermission());
    }

    platform::testing::ManualClockScope clock;
    std::shared_ptr<platform::Window> window;
    platform::ViewControllerPtr root;
    DVASlotPtr slot;
    std::shared_ptr<ScreenEvents> events = std::make_shared<ScreenEvents>();
    std::vector<platform::ObjectPtr> tokens;
};

} // namespace fullscreentest
