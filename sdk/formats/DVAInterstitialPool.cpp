/*
 * Keeps prefetched entries for one request, oldest first, until they are taken or time out. The
 * entry list changes on a serial queue, while entries are built on the main queue, so a fill goes
 * from the caller to the serial queue, on to the main queue to create the entry, and back to store
 * it. Taking an entry and timing one out both go through removeObject. The delegate hears of
 * additions and removals on a global queue, where it can call back into the pool without blocking
 * the serial one.
 */
#include "sdk/formats/DVAInterstitialPool.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/formats/DVAInterstitialCacheEntry.h"

#include <algorithm>
#include <cmath>

namespace {

// The last reference to an entry goes on the main queue, where its slot lives.
void releaseOnMain(std::shared_ptr<DVAInterstitialCacheEntry> entry) {
    if (!entry) return;
    platform::DispatchQueue::main()->async([entry = std::move(entry)]() mutable { entry.reset(); });
}

} // namespace

std::shared_ptr<DVAInterstitialPool> DVAInterstitialPool::createWithRequest(const DVARequestPtr& request,
                                                                           const std::string& adUnitID) {
    if (!request) return nullptr;
    return std::shared_ptr<DVAInterstitialPool>(new DVAInterstitialPool(request->copy(), adUnitID));
}

DVAInterstitialPool::DVAInterstitialPool(DVARequestPtr request, std::string adUnitID)
    : request_(std::move(request)),
      lockQueue_(platform::DispatchQueue::createSerial("com.dovade.zizad.interstitial-pool")),
      adUnitID_(std::move(adUnitID)) {}

DVAInterstitialPool::~DVAInterstitialPool() {
    // On the main thread the entries can go with the other members. Elsewhere the list moves into
    // the block, since the pool no longer exists when the block runs.
    if (entries_.empty() || platform::RunLoop::isMainThread()) return;
    platform::DispatchQueue::main()->async([entries = std::move(entries_)]() mutable { entries.clear(); });
}

std::int64_t DVAInterstitialPool::maxPoolDepth() {
    const platform::Value value = platform::UserDefaults::standard()->objectForKey(kDVAInterstitialPoolMaxPoolDepthKey);
    const std::int64_t depth = value.isNull() ? kDVAInterstitialPoolDefaultDepth : value.integerValue();
    // A negative setting becomes 0, and fill then adds nothing, since 0 < 0 is false.
    return std::clamp<std::int64_t>(depth, 0, kDVAInterstitialPoolMaxDepth);
}

double DVAInterstitialPool::timeLimit() {
    const platform::Value value = platform::UserDefaults::standard()->objectForKey(kDVAInterstitialPoolTimeLimitKey);
    const double limit = value.isNull() ? kDVAInterstitialPoolDefaultTimeLimit : value.doubleValue();
    // NaN switches the time-out off, while an infinite setting of either sign falls back to the
    // default.
    if (!std::isfinite(limit)) return std::isnan(limit) ? 0.0 : kDVAInterstitialPoolDefaultTimeLimit;
    // Zero means no expiry, because a timer is set only for a positive time-out. Positive settings
    // below the minimum are raised to it.
    if (limit <= 0.0) return 0.0;
    return std::max(limit, kDVAInterstitialPoolMinTimeLimit);
}

DVARequestPtr DVAInterstitialPool::request() const {
    DVARequestPtr request;
    // Waits on a serial queue, so a call from a block already running there would deadlock; the
    // same holds for the other getters and nextEntry.
    lockQueue_->sync([&] { request = request_; });
    return request;
}

void DVAInterstitialPool::setRequest(const DVARequestPtr& request) {
    if (!request) return;
    std::weak_ptr<DVAInterstitialPool> weakSelf = selfPool();
    // Copied before queuing, so later changes to the caller's object do not reach the pool.
    // Entries already being made keep the earlier request.
    lockQueue_->async([weakSelf, copy = request->copy()] {
        if (auto self = weakSelf.lock()) self->request_ = copy;
    });
}

std::shared_ptr<DVAInterstitialPoolDelegate> DVAInterstitialPool::delegate() const {
    std::shared_ptr<DVAInterstitialPoolDelegate> delegate;
    lockQueue_->sync([&] { delegate = delegate_; });
    return delegate;
}

void DVAInterstitialPool::setDelegate(const std::shared_ptr<DVAInterstitialPoolDelegate>& delegate) {
    std::weak_ptr<DVAInterstitialPool> weakSelf = selfPool();
    lockQueue_->async([weakSelf, delegate] {
        auto self = weakSelf.lock();
        if (self && self->delegate_ != delegate) self->delegate_ = delegate;
    });
}

std::size_t DVAInterstitialPool::entryCount() const {
    std::size_t count = 0;
    lockQueue_->sync([&] { count = entries_.size(); });
    return count;
}

void DVAInterstitialPool::fill() {
    const std::int64_t depth = maxPoolDepth();
    const double timeout = timeLimit();
    std::weak_ptr<DVAInterstitialPool> weakSelf = selfPool();
    lockQueue_->async([weakSelf, depth, timeout] {
        auto self = weakSelf.lock();
        // One call starts at most one entry: with a depth of 3 and one entry stored, it makes a
        // second, and the third needs another fill. Entries still being built are not counted.
        if (self && static_cast<std::int64_t>(self->entries_.size()) < depth)
            self->addCacheEntryWithTimeoutMaxCount(timeout, depth);
    });
}

void DVAInterstitialPool::addCacheEntryWithTimeoutMaxCount(double timeout, std::int64_t maxCount) {
    std::weak_ptr<DVAInterstitialPool> weakSelf = selfPool();
    // request_ is read here, so this method has to run on lockQueue_. The main queue is needed
    // because createWithRequest asserts the main thread.
    platform::DispatchQueue::main()->async([weakSelf, request = request_, adUnitID = adUnitID_, timeout, maxCount] {
        if (!weakSelf.lock()) return;
        auto entry = DVAInterstitialCacheEntry::createWithRequest(request, adUnitID);
        // The queue is held on its own, so the next block can run even if the pool goes in
        // between; it then only releases the entry.
        auto queue = weakSelf.lock() ? weakSelf.lock()->lockQueue_ : nullptr;
        if (!queue) return;
        queue->async([weakSelf, entry, timeout, maxCount]() mutable {
            auto self = weakSelf.lock();
            if (self) {
                // A concurrent fill may have filled the pool: the surplus entry goes.
                if (static_cast<std::int64_t>(self->entries_.size()) < maxCount) self->entries_.push_back(entry);
                if (timeout > 0.0) self->scheduleTimeoutCacheEntry(timeout, entry);
                self->tellDelegate(&DVAInterstitialPoolDelegate::interstitialPoolDidAddEntry);
            }
            releaseOnMain(std::move(entry));
        });
    });
}

void DVAInterstitialPool::scheduleTimeoutCacheEntry(double timeout, const std::shared_ptr<DVAInterstitialCacheEntry>& entry) {
    std::weak_ptr<DVAInterstitialPool> weakSelf = selfPool();
    // Held weakly, so the timer does not keep an entry alive that was taken or dropped earlier.
    std::weak_ptr<DVAInterstitialCacheEntry> weakEntry = entry;
    lockQueue_->after(platform::Seconds(timeout), [weakSelf, weakEntry] {
        auto self = weakSelf.lock();
        auto entry = weakEntry.lock();
        if (self && entry) self->removeObject(entry);
        releaseOnMain(std::move(entry));
    });
}

void DVAInterstitialPool::removeObject(const std::shared_ptr<DVAInterstitialCacheEntry>& entry) {
    if (!entry) return;
    auto found = std::find(entries_.begin(), entries_.end(), entry);
    if (found != entries_.end()) {
        releaseOnMain(std::move(*found));
        entries_.erase(found);
    }
    tellDelegate(&DVAInterstitialPoolDelegate::interstitialPoolDidRemoveEntry);
}

void DVAInterstitialPool::tellDelegate(bool (DVAInterstitialPoolDelegate::*method)(const std::shared_ptr<DVAInterstitialPool>&)) {
    auto delegate = delegate_;
    if (!delegate) return;
    std::weak_ptr<DVAInterstitialPool> weakSelf = selfPool();
    // Leaving lockQueue_ lets the delegate use the waiting getters. The global queue is
    // concurrent, so notifications may arrive out of order.
    platform::DispatchQueue::global()->async([delegate, weakSelf, method] {
        if (auto self = weakSelf.lock()) ((*delegate).*method)(self);
    });
}

std::shared_ptr<DVAInterstitialCacheEntry> DVAInterstitialPool::nextEntry() {
    std::shared_ptr<DVAInterstitialCacheEntry> entry;
    lockQueue_->sync([&] {
        if (entries_.empty()) return;
        entry = entries_.front();
        // Picking and removing happen in one block on the serial queue, so two callers cannot get
        // the same entry. The local reference keeps it alive after the erase; an empty pool gives
        // nullptr.
        removeObject(entry);
    });
    return entry;
}
