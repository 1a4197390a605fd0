#pragma once
// DVAIntermission: the span while ads of one slot cover the screen, from the
// moment the first full-screen participant takes the screen until the last
// one has left it. It tells the app ("kAdModalViewControllerWillPresentFullScreen"
// / "kAdModalViewControllerDidDismissFullScreen", object: the intermission)
// and the slot once at each end, saves and restores the idle timer and (when
// a participant hid it) the status bar, and on the app's return to the
// foreground closes, one after another, the participants that want it.
//
// Participants (DVAViewController, DVAOverlayProxy) hold the intermission
// strongly while they take part; the slot holds it weakly, so it lives as
// long as some participant holds it. It holds the participants weakly: one
// that is released without leaving is dropped at the next clean-up, and an
// intermission released with participants still on the books ends itself
// (on the main queue's next turn, since a destructor calls nobody).
//
// Threads: main thread only (checked); the foreground dismissals start on
// the deactivation queue's thread and hop synchronously to the main queue.
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"
#include "sdk/foundation/DVAWeakReference.h"

#include <functional>
#include <memory>

namespace platform {
class OperationQueue;
}

class DVAAdViewSlot;
class DVAIntermission;

// A full-screen participant of a slot's intermission.
class DVAIntermitting {
public:
    virtual ~DVAIntermitting() = default;
    virtual void presentFromViewControllerCompletion(const platform::ViewControllerPtr& viewController,
                                                     std::function<void()> completion) = 0;
    // Whether the app's return to the foreground should close this participant.
    virtual bool shouldDismissOnApplicationEnteringForeground() = 0;
    virtual void relinquishScreenWithCompletion(std::function<void()> completion) = 0;
    virtual std::shared_ptr<DVAIntermission> intermission() const = 0;
};

inline constexpr const char* kDVAIntermissionDeactivationQueueName = "com.dovade.zizad.intermission-deactivation";

class DVAIntermission : public platform::Object {
public:
    // nullptr for no slot.
    static std::shared_ptr<DVAIntermission> createWithSlot(const std::shared_ptr<DVAAdViewSlot>& slot);
    // The slot's running intermission, else a new one that the slot then refers to; nullptr for no slot.
    static std::shared_ptr<DVAIntermission> currentIntermissionForSlot(const std::shared_ptr<DVAAdViewSlot>& slot);
    ~DVAIntermission() override;
    std::string className() const override { return "DVAIntermission"; }

    std::shared_ptr<DVAAdViewSlot> slot() const { return slot_.lock(); }
    const DVAWeakReferenceSet& activeParticipants() const { return activeParticipants_; }
    const DVAWeakReferenceSet& deactivatingParticipants() const { return deactivatingParticipants_; }
    const std::shared_ptr<platform::OperationQueue>& deactivationQueue() const { return deactivationQueue_; }
    // Between begin and didEnd.
    bool isRunning() const { return running_; }

    // The participant must be a DVAIntermitting object; nullptr is ignored.
    void addParticipant(const platform::ObjectPtr& participant);
    // The participant is about to hide the status bar: it is restored at the end.
    void participantWillOverrideStatusBarVisibility(const platform::ObjectPtr& participant);
    void participantWillRelinquishScreen(const platform::ObjectPtr& participant);
    void participantDidRelinquishScreen(const platform::ObjectPtr& participant);
    void applicationWillEnterForegroundWithNotification(const platform::Notification& notification);

    // The slot's current MRAID ad hears whether it can be seen (nothing for other ads or no slot). Full-screen
    // takeovers tell it themselves: its viewability samples are not sent while the slot has an intermission.
    static void tellMRAIDAdVisibility(const std::shared_ptr<DVAAdViewSlot>& slot, bool visible);

private:
    explicit DVAIntermission(const std::shared_ptr<DVAAdViewSlot>& slot);
    void begin();
    void willEnd();
    void didEnd();
    void cleanUpDeallocatedParticipants();
    void resumeDeactivationQueue();

    std::weak_ptr<DVAAdViewSlot> slot_;
    DVAWeakReferenceSet activeParticipants_;
    DVAWeakReferenceSet deactivatingParticipants_;
    std::shared_ptr<platform::OperationQueue> deactivationQueue_;
    bool publisherIdleTimerDisabled_ = false;
    bool statusBarWasOriginallyHidden_ = false;
    bool statusBarOverridden_ = false;
    bool running_ = false;
    bool willEndDone_ = false;
    platform::ObjectPtr foregroundObserver_;
};
