/*
 * Keeps a process-wide table of sounds by id and a log of every play. Creating a sound checks the
 * file's header and stores its name alone; playing looks that name up, appends it to the log and
 * then tells the observer. No audio data is kept, and nothing here locks, so all calls must come
 * from one thread.
 */
#include "platform/media/SystemSound.h"

#include <cstring>
#include <fstream>
#include <map>

namespace platform {

namespace {

struct Registry {
    std::map<SystemSoundID, std::string> sounds;
    // Starts one above kSystemSoundIDVibrate (4095) and only rises, so the id of a disposed sound
    // is not handed out again before the 32-bit counter wraps.
    SystemSoundID next = 4096;
    std::vector<SystemSound::Play> plays;
    std::function<void(const SystemSound::Play&)> observer;
};

// Kept to the very end of the process: sounds are disposed of by objects
// that may outlive ordinary statics.
Registry& registry() {
    static Registry* r = new Registry();
    return *r;
}

// Reads the first 12 bytes and recognises AIFF, AIFF-C and WAVE containers.
bool isSoundFile(std::ifstream& in) {
    // Both container families begin with a four-byte tag, a four-byte size and a four-byte type,
    // so the type sits at offset 8 and the size is not looked at.
    char header[12] = {};
    in.read(header, sizeof header);
    if (in.gcount() != sizeof header) return false;
    if (std::memcmp(header, "FORM", 4) == 0)
        return std::memcmp(header + 8, "AIFF", 4) == 0 || std::memcmp(header + 8, "AIFC", 4) == 0;
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVE", 4) == 0;
}

} // namespace

OSStatus SystemSound::createSystemSoundID(const URLPtr& fileURL, SystemSoundID* soundID) {
    if (!soundID || !fileURL || !fileURL->isFileURL()) return kAudioServicesBadSpecifierError;
    const auto path = fileURL->path();
    if (!path) return kAudioServicesBadSpecifierError;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return kAudioServicesFileNotFoundError;
    if (!isSoundFile(in)) return kAudioFileUnsupportedFileTypeError;
    // An id is taken only after every check has passed: a failed call uses none up and leaves
    // *soundID as it was.
    auto& r = registry();
    const SystemSoundID id = r.next++;
    const auto slash = path->rfind('/');
    r.sounds[id] = slash == std::string::npos ? *path : path->substr(slash + 1);
    *soundID = id;
    return kAudioServicesNoError;
}

void SystemSound::playSystemSound(SystemSoundID soundID) {
    auto& r = registry();
    auto it = r.sounds.find(soundID);
    if (it == r.sounds.end() && soundID != kSystemSoundIDVibrate) return;
    Play play{soundID, it != r.sounds.end() ? it->second : std::string("vibrate")};
    r.plays.push_back(play);
    // The play is logged first, so an observer that calls plays() finds it there; it is handed the
    // local copy, which stays valid even if the observer clears the log.
    if (r.observer) r.observer(play);
}

OSStatus SystemSound::disposeSystemSoundID(SystemSoundID soundID) {
    return registry().sounds.erase(soundID) ? kAudioServicesNoError : kAudioServicesBadSpecifierError;
}

std::vector<SystemSound::Play> SystemSound::plays() { return registry().plays; }
void SystemSound::clearPlays() { registry().plays.clear(); }
bool SystemSound::isLive(SystemSoundID soundID) { return registry().sounds.count(soundID) > 0; }
void SystemSound::setPlayObserver(std::function<void(const Play&)> observer) {
    registry().observer = std::move(observer);
}

} // namespace platform
