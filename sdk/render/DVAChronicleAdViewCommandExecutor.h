#pragma once
// DVAChronicleAdViewCommandExecutor: runs the logging script inside a hidden
// ad view (a page of only that script, loaded with the configured base URL),
// where the script does its own networking. It is loaded once the page has
// finished loading; commands are evaluated in the page as
// "ZORO_Chronicle(<compact JSON>)" without waiting for a result. When the
// page's web process ends, the page (and the script with it) is gone: the
// executor is not loaded until the page, loaded again, has finished. A page
// that keeps losing its process (a script that hangs it, so the engine ends
// it, or that crashes it, taking every page of the process along) is loaded
// again kDVAChronicleAdViewPageReloadLimit times at most in a row, each
// within kDVAChronicleAdViewQuickReloadIntervalMilliseconds of the one
// before, then given up; a page that loses its process now and then (the
// system reclaims it) is loaded again each time.
// Made on the main thread; commands may come from any thread (they reach the
// view on the main thread); the loaded flag lives on the serial queue
// "com.dovade.zizad.cronicle-adview".
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"
#include "sdk/foundation/DVAQuickRepeatLimit.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/telemetry/DVAChronicleCommandExecuting.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* kDVAChronicleAdViewQueueLabel = "com.dovade.zizad.cronicle-adview";
inline constexpr int kDVAChronicleAdViewPageReloadLimit = 3;
inline constexpr std::uint64_t kDVAChronicleAdViewQuickReloadIntervalMilliseconds = 10000;

class DVAChronicleAdViewCommandExecutor : public platform::Object,
                                          public DVAChronicleCommandExecuting,
                                          public DVAAdViewDelegateProtocol {
public:
    // nullptr for an empty script. The page loads on the main queue.
    static std::shared_ptr<DVAChronicleAdViewCommandExecutor> createWithScriptBaseURL(const std::string& script,
                                                                                     const platform::URLPtr& baseURL);
    // Makes the event-log hub run its hidden pages in ad views
    // (DVAChronicle::setPageCommandExecutorMaker).
    static void registerAsChroniclePageExecutor();
    ~DVAChronicleAdViewCommandExecutor() override;

    bool isLoaded() const override;
    // Commands JSON cannot carry are made safe first; a batch that still
    // cannot be written is dropped. Callers check isLoaded first.
    void asynchronouslyExecuteCommands(const platform::Array& commands) override;

    // Ad view delegate: the page has loaded.
    bool adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) override;
    // Ad view delegate: the page is gone with its web process; it loads again.
    bool adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>& adView,
                                             const platform::Error& error) override;

    const std::shared_ptr<DVAAdView>& adView() const { return adView_; }
    // Main thread: the times the page was loaded again after its process ended.
    int pageReloads() const { return pageReloads_; }
    std::string className() const override { return "DVAChronicleAdViewCommandExecutor"; }

private:
    DVAChronicleAdViewCommandExecutor(std::string page, platform::URLPtr baseURL)
        : page_(std::move(page)), baseURL_(std::move(baseURL)) {}

    // Main thread: loads the page into the ad view on a later turn of the main queue.
    void loadPage();

    const std::string page_;
    const platform::URLPtr baseURL_;
    std::shared_ptr<DVAAdView> adView_;
    int pageReloads_ = 0;  // main thread
    // Main thread: reloads in a row, each soon after the one before.
    DVAQuickRepeatLimit quickPageReloads_{kDVAChronicleAdViewPageReloadLimit,
                                          kDVAChronicleAdViewQuickReloadIntervalMilliseconds};
    const std::shared_ptr<platform::DispatchQueue> lockQueue_ =
        platform::DispatchQueue::createSerial(kDVAChronicleAdViewQueueLabel);
    // Guarded by lockQueue_; shared with its blocks.
    std::shared_ptr<bool> loaded_ = std::make_shared<bool>(false);
};
