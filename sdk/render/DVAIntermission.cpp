/*
 * Tracks the span during which an ad slot's full-screen participants cover the app, from the first
 * one added to the last one gone. Participants move from the active set to the deactivating set
 * and then out: begin runs when one joins while both sets are empty, willEnd when the active set
 * empties, didEnd when both are empty. The sets hold weak references, so each entry point first
 * clears out participants that were released without saying so. On return to the foreground,
 * dismissals are queued and run one after another, with the queue suspended while a participant is
 * leaving. The sets and flags belong to the main thread.
 */
#include "sdk/render/DVAIntermission.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/values/DVAMRAIDEventHandling.h"

namespace {

// Whether the set holds a reference to the object (also one whose object has gone since).
bool holds(const DVAWeakReferenceSet& set, const platform::ObjectPtr& object) {
    return object && DVAWeakReference::setContainsObject(set, object);
}

void eraseObject(DVAWeakReferenceSet& set, const platform::ObjectPtr& object) {
    // Erasing goes by key: a new reference to the same object has to match the stored one.
    if (auto reference = DVAWeakReference::create(object)) set.erase(reference);
}

// Drops the references whose object has gone; answers whether any was dropped.
bool dropDeallocated(DVAWeakReferenceSet& set) {
    return std::erase_if(set, [](const DVAWeakReferencePtr& r) { return r->weakObject() == nullptr; }) > 0;
}

} // namespace

std::shared_ptr<DVAIntermission> DVAIntermission::createWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot) {
    if (!slot) return nullptr;
    return std::shared_ptr<DVAIntermission>(new DVAIntermission(slot));
}

std::shared_ptr<DVAIntermission> DVAIntermission::currentIntermissionForSlot(
    const std::shared_ptr<DVAAdViewSlot>& slot) {
    if (!slot) return nullptr;
    // An intermission of another type in the slot fails the cast and is replaced, just as an empty
    // slot is filled.
    if (auto current = std::dynamic_pointer_cast<DVAIntermission>(slot->intermission())) return current;
    auto made = createWithSlot(slot);
    slot->setIntermission(made);
    return made;
}

DVAIntermission::DVAIntermission(const std::shared_ptr<DVAAdViewSlot>& slot)
    : slot_(slot), deactivationQueue_(platform::OperationQueue::create(kDVAIntermissionDeactivationQueueName, 1)) {}

DVAIntermission::~DVAIntermission() {
    dropDeallocated(activeParticipants_);
    dropDeallocated(deactivatingParticipants_);
    if (foregroundObserver_) platform::NotificationCenter::defaultCenter()->removeObserver(foregroundObserver_.get());
    // Waiting dismissals are cancelled before the queue is resumed, so resuming does not set them
    // off.
    deactivationQueue_->cancelAllOperations();
    deactivationQueue_->setSuspended(false);
    if (!running_) return;
    // Released while participants were still on the books: the span ends all
    // the same, on the main queue's next turn, with what this object saved.
    const bool ended = willEndDone_;
    const bool idleTimerDisabled = publisherIdleTimerDisabled_;
    const bool restoreStatusBar = statusBarOverridden_;
    const bool statusBarHidden = statusBarWasOriginallyHidden_;
    // The block captures copies and the weak slot, because this object is gone by the time it
    // runs. For the same reason the notification below carries no object: shared_from_this cannot
    // be used during destruction.
    platform::DispatchQueue::main()->async([slot = slot_, ended, idleTimerDisabled, restoreStatusBar, statusBarHidden] {
        auto app = platform::Application::sharedApplication();
        // If willEnd already ran, the idle timer and status bar are back and the slot has been
        // told, so only the second half of the ending remains.
        if (!ended) {
            app->setIdleTimerDisabled(idleTimerDisabled);
            if (restoreStatusBar) app->setStatusBarHidden(statusBarHidden);
            if (auto s = slot.lock()) s->adWillDismissScreen();
        }
        platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerDidDismissFullScreenNotification);
        if (auto s = slot.lock()) {
            s->adDidDismissScreen();
            tellMRAIDAdVisibility(s, s->monitoredViewVisible());
        }
    });
}

void DVAIntermission::tellMRAIDAdVisibility(const std::shared_ptr<DVAAdViewSlot>& slot, bool visible) {
    auto ad = slot ? slot->ad() : nullptr;
    if (auto handler = ad ? ad->MRAIDEventHandler() : nullptr) handler->updateVisibility(visible);
}

// Reached through addParticipant when nobody is active or leaving. The app's settings are read
// before they are overridden, since willEnd and the destructor put back exactly what was saved
// here.
void DVAIntermission::begin() {
    running_ = true;
    willEndDone_ = false;
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerWillPresentFullScreenNotification,
                                                        shared_from_this());
    auto slot = slot_.lock();
    if (slot) slot->adWillPresentScreen();
    auto app = platform::Application::sharedApplication();
    // If the app had the idle timer enabled, false is saved, true is set for the span, and willEnd
    // sets false again.
    publisherIdleTimerDisabled_ = app->isIdleTimerDisabled();
    app->setIdleTimerDisabled(true);
    statusBarWasOriginallyHidden_ = app->isStatusBarHidden();
    // The ad counts as hidden for the whole span; didEnd asks the slot for the real visibility
    // instead of assuming true.
    tellMRAIDAdVisibility(slot, false);
    if (!foregroundObserver_) {
        // The notification centre gets only a weak reference, so the observer does not keep the
        // intermission alive.
        std::weak_ptr<DVAIntermission> weakSelf = std::static_pointer_cast<DVAIntermission>(shared_from_this());
        foregroundObserver_ = platform::NotificationCenter::defaultCenter()->addObserverForName(
            platform::kApplicationWillEnterForegroundNotification, nullptr, nullptr,
            [weakSelf](const platform::Notification& notification) {
            if (auto self = weakSelf.lock()) self->applicationWillEnterForegroundWithNotification(notification);
        });
    }
}

void DVAIntermission::willEnd() {
    willEndDone_ = true;
    auto app = platform::Application::sharedApplication();
    app->setIdleTimerDisabled(publisherIdleTimerDisabled_);
    // The status bar is touched only if a participant announced an override; otherwise changes the
    // app made itself during the span would be undone.
    if (statusBarOverridden_) app->setStatusBarHidden(statusBarWasOriginallyHidden_);
    if (auto slot = slot_.lock()) slot->adWillDismissScreen();
}

void DVAIntermission::didEnd() {
    // The flags are cleared before listeners and the slot are called, so that code already sees
    // the span as over.
    running_ = false;
    statusBarOverridden_ = false;
    if (foregroundObserver_) {
        platform::NotificationCenter::defaultCenter()->removeObserver(foregroundObserver_.get());
        foregroundObserver_.reset();
    }
    platform::NotificationCenter::defaultCenter()->post(kDVAAdModalViewControllerDidDismissFullScreenNotification,
                                                        shared_from_this());
    if (auto slot = slot_.lock()) {
        slot->adDidDismissScreen();
        tellMRAIDAdVisibility(slot, slot->monitoredViewVisible());
    }
}

void DVAIntermission::resumeDeactivationQueue() { deactivationQueue_->setSuspended(false); }

// Stands in for the will and did calls that a released participant can no longer make. If the sole
// active participant is released, willEnd and didEnd both run here; if it was already leaving,
// willEndDone_ is set and only didEnd runs.
void DVAIntermission::cleanUpDeallocatedParticipants() {
    const bool activeLost = dropDeallocated(activeParticipants_);
    const bool deactivatingLost = dropDeallocated(deactivatingParticipants_);
    if (activeLost && activeParticipants_.empty() && !willEndDone_) willEnd();
    // The queue was suspended for a participant that will not report back, so it has to be resumed
    // here or later dismissals would wait forever.
    if ((activeLost || deactivatingLost) && deactivatingParticipants_.empty()) {
        resumeDeactivationQueue();
        if (activeParticipants_.empty() && running_) didEnd();
    }
}

void DVAIntermission::addParticipant(const platform::ObjectPtr& participant) {
    platform::assertIsMainThread();
    if (!participant) return;
    // Must come before the emptiness test: a dead reference would make the old span look alive,
    // and begin would be skipped for the new one.
    cleanUpDeallocatedParticipants();
    if (activeParticipants_.empty() && deactivatingParticipants_.empty()) begin();
    activeParticipants_.insert(DVAWeakReference::create(participant));
}

void DVAIntermission::participantWillOverrideStatusBarVisibility(const platform::ObjectPtr&) {
    platform::assertIsMainThread();
    statusBarOverridden_ = true;
}

// Moves the participant from active to deactivating. With A and B active, A leaving changes only
// the sets; B leaving next empties the active set and runs willEnd, even if A has not finished.
void DVAIntermission::participantWillRelinquishScreen(const platform::ObjectPtr& participant) {
    platform::assertIsMainThread();
    cleanUpDeallocatedParticipants();
    // Holds back queued dismissals until participantDidRelinquishScreen finds nobody leaving.
    deactivationQueue_->setSuspended(true);
    // A repeated call for a participant already leaving stops here, so willEnd does not run twice
    // for it.
    if (!holds(activeParticipants_, participant)) return;
    eraseObject(activeParticipants_, participant);
    deactivatingParticipants_.insert(DVAWeakReference::create(participant));
    if (activeParticipants_.empty()) willEnd();
}

void DVAIntermission::participantDidRelinquishScreen(const platform::ObjectPtr& participant) {
    platform::assertIsMainThread();
    cleanUpDeallocatedParticipants();
    // A participant that reports only the end is taken through the first step now, which keeps
    // willEnd ahead of didEnd.
    if (holds(activeParticipants_, participant)) participantWillRelinquishScreen(participant);
    if (holds(deactivatingParticipants_, participant)) {
        eraseObject(deactivatingParticipants_, participant);
        if (activeParticipants_.empty() && deactivatingParticipants_.empty()) didEnd();
    }
    // Other participants may still be active: the queue waits only for those leaving, so the next
    // queued dismissal can start.
    if (deactivatingParticipants_.empty()) resumeDeactivationQueue();
}

void DVAIntermission::applicationWillEnterForegroundWithNotification(const platform::Notification&) {
    platform::assertIsMainThread();
    std::weak_ptr<DVAIntermission> weakSelf = std::static_pointer_cast<DVAIntermission>(shared_from_this());
    // The loop only queues work and leaves the set unchanged; the dismissals alter it later, when
    // the iteration is over.
    for (const auto& reference : activeParticipants_) {
        auto object = reference->weakObject();
        auto participant = std::dynamic_pointer_cast<DVAIntermitting>(object);
        if (!participant || !participant->shouldDismissOnApplicationEnteringForeground()) continue;
        // Weak references let the participant and the intermission be released while the operation
        // waits its turn.
        std::weak_ptr<platform::Object> weakParticipant = object;
        deactivationQueue_->addOperation([weakSelf, weakParticipant] {
            // One participant at a time: the queue stays suspended while one is leaving.
            platform::DispatchQueue::main()->sync([&] {
                auto self = weakSelf.lock();
                auto object = weakParticipant.lock();
                // Checked again at run time, because the participant may have left by itself since
                // the operation was queued.
                if (!self || !object || !DVAWeakReference::setContainsObject(self->activeParticipants_, object)) return;
                if (auto participant = std::dynamic_pointer_cast<DVAIntermitting>(object))
                    participant->relinquishScreenWithCompletion(nullptr);
            });
        });
    }
}
