/*
 * Keeps one shared hub whose changeable state sits in a struct reached through a serial queue. The
 * first use makes the hub and starts a load: the settings are read, the script is fetched through
 * the versioned cache, and the completion either installs a timer-wrapped executor or clears the
 * updating flag. That flag is set before the download and cleared at either end, so a second
 * download cannot start beside the first. Callers copy the executor out on the queue and use it
 * afterwards, so a slow script does not hold up the queue.
 */
#include "sdk/telemetry/DVAChronicle.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAHook.h"
#include "sdk/foundation/DVAResettableShared.h"
#include "sdk/telemetry/DVAChronicleJSCoreCommandExecutor.h"
#include "sdk/telemetry/DVAChronicleTimerCommandExecutor.h"

namespace {
// Never destroyed: queues may still reach the hub while the process exits.
DVAResettableShared<DVAChronicle>& sharedHub() {
    static auto& shared = *new DVAResettableShared<DVAChronicle>();
    return shared;
}

using ChroniclePageExecutorHook =
    DVAHook<std::shared_ptr<DVAChronicleCommandExecuting>(const std::string&, const platform::URLPtr&)>;
// Never destroyed, like the hub.
ChroniclePageExecutorHook& chroniclePageExecutorHook() {
    static auto& hook = *new ChroniclePageExecutorHook();
    return hook;
}
} // namespace

// The maker is read when a script is being installed, so setting one later does not change an
// executor already in place.
void DVAChronicle::setPageCommandExecutorMaker(PageCommandExecutorMaker maker) {
    chroniclePageExecutorHook().set(std::move(maker));
}

std::shared_ptr<DVAChronicle> DVAChronicle::sharedInstance() {
    bool made = false;
    auto hub = sharedHub().get([] { return std::shared_ptr<DVAChronicle>(new DVAChronicle()); }, &made);
    // updateIfNeeded uses shared_from_this, which cannot work inside the constructor, so the load
    // starts here, once a shared_ptr owns the hub.
    if (made) hub->updateIfNeeded();
    return hub;
}

void DVAChronicle::resetSharedInstanceForTesting() { sharedHub().reset(); }

DVAChronicle::DVAChronicle() : lockQueue_(platform::DispatchQueue::createSerial(kDVAChronicleQueueLabel)) {}

std::shared_ptr<DVAChronicleCommandExecuting> DVAChronicle::commandExecutor() const {
    std::shared_ptr<DVAChronicleCommandExecuting> executor;
    // Copying the shared_ptr keeps the executor alive for the caller even if the hub lets go of
    // it.
    lockQueue_->sync([&] { executor = locked_->commandExecutor; });
    return executor;
}

bool DVAChronicle::isUpdating() const {
    bool updating = false;
    lockQueue_->sync([&] { updating = locked_->updating; });
    return updating;
}

bool DVAChronicle::isLoaded() const {
    auto executor = commandExecutor();
    return executor && executor->isLoaded();
}

void DVAChronicle::asynchronouslyExecuteCommands(const platform::Array& commands) {
    if (auto executor = commandExecutor()) executor->asynchronouslyExecuteCommands(commands);
}

std::string DVAChronicle::nextUniqueID() {
    std::int32_t counter = 0;
    lockQueue_->sync([&] {
        platform::assertIsCurrent(*lockQueue_);
        // Counting on the queue gives two threads different numbers. The increment comes first, so
        // a counter of 0 yields 1 and the id ends in ":1".
        counter = ++locked_->idCounter;
    });
    return DVAApplication::sharedInstance()->UUIDString() + ":" + std::to_string(counter);
}

void DVAChronicle::updateIfNeeded() {
    std::shared_ptr<DVAChronicleConfig> config;
    std::shared_ptr<DVAVersionedCache> cache;
    lockQueue_->sync([&] {
        platform::assertIsCurrent(*lockQueue_);
        // The test and the setting of the flag share one block: of two threads calling together,
        // the second finds updating already true and leaves.
        if (locked_->commandExecutor || locked_->updating) return;
        auto current = DVAChronicleConfig::create();
        if (!current || !current->scriptURL()) return;
        // The cache object is kept for later attempts, so a retry after a failed load uses the
        // same one.
        if (!locked_->versionedCache) locked_->versionedCache = DVAVersionedCache::createWithCacheID(kDVAChronicleCacheID);
        locked_->updating = true;
        config = std::move(current);
        cache = locked_->versionedCache;
    });
    // The returns inside the block leave only the block; a config still null here tells that one
    // of them was taken.
    if (!config) return;

    std::weak_ptr<DVAVersionedCache> weakCache = cache;
    // The completion holds the hub and the cache weakly, so a pending download keeps neither
    // alive. It holds config strongly, so the executor is built from the settings the download
    // began with, even if the stored entry changes meanwhile.
    std::weak_ptr<DVAChronicle> weakSelf = std::static_pointer_cast<DVAChronicle>(shared_from_this());
    cache->updateWithURLVersionCompletionBlock(
        config->scriptURL(), config->version(),
        [weakSelf, weakCache, config](const std::optional<platform::Error>&) {
            auto self = weakSelf.lock();
            if (!self) return;
            // Whatever the download's outcome: an earlier version still held serves too.
            auto strongCache = weakCache.lock();
            std::optional<platform::Data> data = strongCache ? strongCache->cacheData() : std::nullopt;
            std::string script = data ? std::string(data->begin(), data->end()) : std::string();
            // Missing data or bytes that are not UTF-8 install nothing; clearing the flag lets a
            // later updateIfNeeded try again.
            if (!data || !platform::isValidUTF8(script)) {
                self->resetUpdateCheckingState();
                return;
            }
            self->updateCommandExecutorWithConfigScript(config, script);
        });
}

void DVAChronicle::resetUpdateCheckingState() {
    // The block captures the state, not the hub, so it may run after the hub is gone. A sync made
    // next by the same thread queues behind it and sees false.
    lockQueue_->async([locked = locked_] { locked->updating = false; });
}

void DVAChronicle::updateCommandExecutorWithConfigScript(const std::shared_ptr<DVAChronicleConfig>& config,
                                                          const std::string& script) {
    platform::assertIsMainThread();
    if (!config) return;
    // Stays null when the script context cannot be made or no page maker is set. The wrapper is
    // installed even then, and its presence stops updateIfNeeded from downloading again.
    std::shared_ptr<DVAChronicleCommandExecuting> inner;
    if (config->useJSCore()) inner = DVAChronicleJSCoreCommandExecutor::createWithScript(script);
    else if (auto makePageExecutor = chroniclePageExecutorHook().get())
        inner = makePageExecutor(script, config->baseURL());
    auto wrapper =
        DVAChronicleTimerCommandExecutor::createWithChronicleCommandExecutorTimeInterval(std::move(inner), config->beaconInterval());
    // Both changes go in one block: with the flag cleared first on its own, updateIfNeeded could
    // find neither executor nor flag and start a second download.
    lockQueue_->async([locked = locked_, wrapper] {
        locked->commandExecutor = wrapper;
        locked->updating = false;
    });
}
