#pragma once
// DVAChronicle: the process's event-log hub. It loads the logging script once
// (from the settings' script URL, kept in the versioned cache
// "chronicle_js"), picks the executor that runs it (a script context or a
// hidden ad view, by the settings' "use_js_core") and wraps it in the beacon
// timer, reports whether commands can run, forwards them, and hands out
// logger ids ("<application UUID>:<counter>"). The hidden ad view's executor
// comes from the page executor maker that the ad views' side sets
// (DVAChronicleAdViewCommandExecutor::registerAsChroniclePageExecutor); while
// none is set, settings that ask for it get the timer wrapper alone.
// Any thread may call it. The executor, the cache, the updating flag and the
// id counter live on the serial queue "com.dovade.zizad.Chronicle"
// (checked where they are touched); the executor is called outside it, on
// the caller's thread. The script download completes on the main thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/net/DVAVersionedCache.h"
#include "sdk/telemetry/DVAChronicleCommandExecuting.h"
#include "sdk/telemetry/DVAChronicleConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

inline constexpr const char* kDVAChronicleQueueLabel = "com.dovade.zizad.Chronicle";
inline constexpr const char* kDVAChronicleCacheID = "chronicle_js";

class DVAChronicle : public platform::Object {
public:
    // Makes the executor that runs the script in a hidden page loaded with
    // the base URL (settings without "use_js_core"); nullptr for none. Main thread.
    using PageCommandExecutorMaker = std::function<std::shared_ptr<DVAChronicleCommandExecuting>(
        const std::string& script, const platform::URLPtr& baseURL)>;
    static void setPageCommandExecutorMaker(PageCommandExecutorMaker maker);

    // Made once; making it starts updateIfNeeded.
    static std::shared_ptr<DVAChronicle> sharedInstance();
    // For tests: the next sharedInstance() makes a new hub (no executor, ids
    // from ":1", the settings and the cached script read again), as a new
    // process would. Whoever still holds the previous one keeps it.
    static void resetSharedInstanceForTesting();

    // The executor's isLoaded; NO without one.
    bool isLoaded() const;
    // Hands the commands to the executor on the caller's thread; dropped without one.
    void asynchronouslyExecuteCommands(const platform::Array& commands);
    // A new logger id; the first of a process ends in ":1".
    std::string nextUniqueID();

    // Downloads the script and installs its executor, unless there is one
    // already, a download is under way, or the settings name no script URL.
    void updateIfNeeded();
    // Clears the updating flag after a failed load, so the next call tries again.
    void resetUpdateCheckingState();
    // Installs the executor for the script (the timer wrapper even when the
    // inner executor cannot be made). Main thread.
    void updateCommandExecutorWithConfigScript(const std::shared_ptr<DVAChronicleConfig>& config,
                                               const std::string& script);

    // Whether a script download is under way.
    bool isUpdating() const;
    // The installed executor (the timer wrapper), or nullptr.
    std::shared_ptr<DVAChronicleCommandExecuting> commandExecutor() const;
    std::string className() const override { return "DVAChronicle"; }

private:
    DVAChronicle();

    struct Locked {
        std::shared_ptr<DVAChronicleCommandExecuting> commandExecutor;
        std::shared_ptr<DVAVersionedCache> versionedCache;
        bool updating = false;
        std::int32_t idCounter = 0;
    };
    const std::shared_ptr<platform::DispatchQueue> lockQueue_;
    // Guarded by lockQueue_; shared with its blocks.
    const std::shared_ptr<Locked> locked_ = std::make_shared<Locked>();
};
