/*
 * Switches the shared audio session between mixing with other apps and silencing them, and can put
 * back what the app had set. Its notes live in one State guarded by a serial queue: a call copies
 * or updates them there, then acts on the platform session outside it. The first setMixable saves
 * the app's setup and restoreState uses that save up. Because restoreState also clears the note of
 * interrupted audio, resumeBackgroundAppAudioIfInterrupted has to come before it to have an
 * effect.
 */
#include "sdk/video/DVAAudioSession.h"

#include "platform/services/AudioSession.h"

std::shared_ptr<DVAAudioSession> DVAAudioSession::sharedInstance() {
    // Never destroyed: queues may still reach it while the process exits.
    static const auto* const instance = new std::shared_ptr<DVAAudioSession>(new DVAAudioSession());
    return *instance;
}

DVAAudioSession::DVAAudioSession() : lockQueue_(platform::DispatchQueue::createSerial(kDVAAudioSessionQueueLabel)) {}

void DVAAudioSession::enable() {
    // The serial queue runs blocks in order, so a setMixable that follows on the same thread
    // already sees the new value. The bare this stays valid because the one instance is never
    // destroyed.
    lockQueue_->async([this] { state_.enabled = true; });
}

void DVAAudioSession::disable() {
    lockQueue_->async([this] {
        state_.enabled = false;
        state_.audioSessionStateSaved = false;
        state_.wasOtherAppAudioInterrupted = false;
    });
}

void DVAAudioSession::setMixable(bool mixable) {
    // Read before setCategory below changes the session; read after it, the save would hold the
    // SDK's own category.
    auto session = platform::AudioSession::sharedInstance();
    const std::string category = session->category();
    const std::string mode = session->mode();
    const std::uint32_t options = session->categoryOptions();
    const bool otherAudioPlaying = session->isOtherAudioPlaying();
    bool enabled = false;
    lockQueue_->sync([&] {
        enabled = state_.enabled;
        if (!enabled) return;
        // Only the switch to non-mixable writes this note; a later setMixable(true) leaves it in
        // place for the resume call.
        if (!mixable) state_.wasOtherAppAudioInterrupted = otherAudioPlaying;
        // The app's own state from before the first change is kept until a restore or a disable.
        if (!state_.audioSessionStateSaved) {
            state_.savedAudioSessionCategory = category;
            state_.savedAudioSessionMode = mode;
            state_.savedAudioSessionCategoryOption = options;
            state_.audioSessionStateSaved = true;
        }
    });
    if (!enabled) return;
    // Failures of the session calls change nothing here.
    session->setCategory(mixable ? platform::kAudioSessionCategoryAmbient : platform::kAudioSessionCategorySoloAmbient);
    session->setMode(platform::kAudioSessionModeDefault);
    session->setActive(true);
}

void DVAAudioSession::restoreState() {
    State noted;
    lockQueue_->sync([&] {
        // Copied and cleared in one block, so of two restores in a row only the first finds the
        // save.
        noted = state_;
        state_.wasOtherAppAudioInterrupted = false;
        state_.audioSessionStateSaved = false;
    });
    if (!noted.enabled || !noted.audioSessionStateSaved) return;
    auto session = platform::AudioSession::sharedInstance();
    session->setCategoryWithOptions(noted.savedAudioSessionCategory, noted.savedAudioSessionCategoryOption);
    session->setMode(noted.savedAudioSessionMode);
}

void DVAAudioSession::resumeBackgroundAppAudioIfInterrupted() {
    bool enabled = false;
    bool interrupted = false;
    lockQueue_->sync([&] {
        enabled = state_.enabled;
        interrupted = state_.wasOtherAppAudioInterrupted;
        state_.wasOtherAppAudioInterrupted = false;
    });
    if (!enabled || !interrupted) return;
    auto session = platform::AudioSession::sharedInstance();
    session->setCategory(platform::kAudioSessionCategoryAmbient);
    session->setMode(platform::kAudioSessionModeDefault);
    session->setActive(false, platform::kAudioSessionSetActiveOptionNotifyOthersOnDeactivation);
}

DVAAudioSession::State DVAAudioSession::snapshot() const {
    State copy;
    // Each accessor takes its own copy, so two calls in a row may show different moments.
    lockQueue_->sync([&] { copy = state_; });
    return copy;
}

bool DVAAudioSession::isEnabled() const { return snapshot().enabled; }
bool DVAAudioSession::audioSessionStateSaved() const { return snapshot().audioSessionStateSaved; }
bool DVAAudioSession::wasOtherAppAudioInterrupted() const { return snapshot().wasOtherAppAudioInterrupted; }
