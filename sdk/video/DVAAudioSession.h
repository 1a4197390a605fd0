#pragma once
// DVAAudioSession: the SDK's changes to the app's audio session for ad video.
// Before its first change it saves the app's category, mode and options; it
// switches between a mixable (ambient) and a non-mixable (solo ambient)
// category, puts the saved state back, and gives the session up so that the
// audio of another app it interrupted may resume. While disabled (the app
// manages its audio session) it touches neither the session nor the saved state.
//
// Threading: its fields live on the serial queue "com.dovade.zizad.audio-session":
// enable and disable are queued asynchronously, the other calls read and write
// them synchronously there; the platform session is called on the caller's
// thread, outside the queue. Any thread but that queue.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* kDVAAudioSessionQueueLabel = "com.dovade.zizad.audio-session";

class DVAAudioSession : public platform::Object {
public:
    static std::shared_ptr<DVAAudioSession> sharedInstance();

    std::string className() const override { return "DVAAudioSession"; }

    void enable();
    // Also forgets the saved state and the interrupted audio.
    void disable();
    // Saves the app's state when none is saved, then sets the ambient (mixable)
    // or solo ambient category in the default mode and activates the session.
    void setMixable(bool mixable);
    // The saved category with its options, then the saved mode; the session stays active.
    void restoreState();
    // When this session's audible playback interrupted another app's audio:
    // ambient, default mode, and deactivation that notifies the other apps.
    void resumeBackgroundAppAudioIfInterrupted();

    // ---- State, for tests (read on the lock queue) ----
    bool isEnabled() const;
    bool audioSessionStateSaved() const;
    bool wasOtherAppAudioInterrupted() const;

private:
    DVAAudioSession();

    struct State {
        bool audioSessionStateSaved = false;
        std::string savedAudioSessionCategory;
        std::string savedAudioSessionMode;
        std::uint32_t savedAudioSessionCategoryOption = 0;
        bool enabled = true;
        bool wasOtherAppAudioInterrupted = false;
    };
    State snapshot() const;

    std::shared_ptr<platform::DispatchQueue> lockQueue_;
    State state_;  // only on lockQueue_
};
