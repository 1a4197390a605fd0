#pragma once
// Shared pieces of the core bridge's page-service tests: the reference
// servers fixture of the bridge tests, plus a core web view that is never
// loaded, so every answer its message handler queues stays inspectable.
#include "BridgeTestSupport.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/web/DVANotification.h"

#include <atomic>
#include <string>
#include <vector>

namespace bridgebtest {

using namespace bridgetest;

class PageServicesTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        page_ = DVASDKCoreWebView::createWithConfiguration();
        handler_ = page_->SDKCoreZMSGHandler();
    }
    void TearDown() override {
        page_.reset();
        handler_.reset();
        BridgeTest::TearDown();
    }

    // Offers one message to the handler, as the page would send it.
    bool send(const std::string& name, platform::Dictionary parameters = {}) {
        return handler_->handleNotificationAdView(DVANotification::createWithNameParameters(name, std::move(parameters)),
                                                  page_->adView());
    }
    std::vector<std::string> commands() const { return page_->pendingJavaScriptCommands(); }
    // The JSON arguments of the queued commands "<prefix><json>)", oldest first.
    std::vector<platform::Value> answers(const std::string& prefix) const {
        std::vector<platform::Value> found;
        for (const auto& command : commands())
            if (command.rfind(prefix, 0) == 0)
                found.push_back(json(command.substr(prefix.size(), command.size() - prefix.size() - 1)));
        return found;
    }
    // The newest of them.
    platform::Value answer(const std::string& prefix) const {
        auto found = answers(prefix);
        if (found.empty()) ADD_FAILURE() << "no command " << prefix;
        return found.empty() ? platform::Value() : found.back();
    }
    static std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standard(); }

    std::shared_ptr<DVASDKCoreWebView> page_;
    std::shared_ptr<DVASDKCoreZMSGHandler> handler_;
};

// The configuration archived in the user defaults, or nullptr.
inline std::shared_ptr<DVAConfiguration> archivedConfiguration() {
    auto data = platform::UserDefaults::standard()->dataForKey(kDVAApplicationConfigurationDefaultsKey);
    auto root = data ? platform::KeyedUnarchiver::unarchiveObjectWithData(*data) : std::nullopt;
    return root ? root->asObjectOf<DVAConfiguration>() : nullptr;
}

// A name (configuration key or value) that no earlier test of the process
// used: the process-wide configuration keeps what earlier tests stored, and
// storing a value it already holds is no change.
inline std::string freshName(const std::string& base) {
    static std::atomic<int> made{0};
    return base + "-" + std::to_string(++made);
}

// Counts the configuration's change notifications (posted on the archive queue).
class ChangeCounter {
public:
    ChangeCounter()
        : token_(platform::NotificationCenter::defaultCenter()->addObserverForName(
              DVAApplicationConfigurationChangedNotification, nullptr, nullptr,
              [count = count_](const platform::Notification&) { ++*count; })) {}
    ~ChangeCounter() { platform::NotificationCenter::defaultCenter()->removeObserver(token_.get()); }
    // Waits until `expected` archives have been written and announced.
    bool waitFor(int expected) {
        return platform::testing::runMainUntil([&] { return count_->load() >= expected; });
    }
    int count() const { return count_->load(); }

private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
    platform::ObjectPtr token_;
};

// A controller of its own, made after the servers started (its experiment
// draw's random source is restored afterwards).
class OwnControllerTest : public BridgeTest {
protected:
    void SetUp() override {
        BridgeTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        controller_ = DVASDKCoreController::create();
    }
    void TearDown() override {
        controller_.reset();
        DVASDKCoreController::setExperimentRandomSourceForTesting(nullptr);
        BridgeTest::TearDown();
    }
    std::shared_ptr<DVASDKCoreController> controller_;
};

inline constexpr const char* kFetchPrefix = "ZORO_ReceiveMessage('fetchHttpRequestCompleted', ";
inline constexpr const char* kCachePrefix = "ZORO_resourceCache(";

} // namespace bridgebtest
