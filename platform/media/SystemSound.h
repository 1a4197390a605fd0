#pragma once
// SystemSound: short interface sounds made from a sound file of the bundle.
// There is no speaker here: every play is recorded (and passed to an
// observer, which the `kestrane` program prints), so tests can count them.
// Main-thread use.
#include "platform/foundation/URL.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using SystemSoundID = std::uint32_t;
using OSStatus = std::int32_t;

inline constexpr OSStatus kAudioServicesNoError = 0;
// The file is missing or unreadable.
inline constexpr OSStatus kAudioServicesFileNotFoundError = -43;
// The URL is not a file URL or no URL was given.
inline constexpr OSStatus kAudioServicesBadSpecifierError = 0x77686174;  // 'what'
// The file is not a sound file this service plays (AIFF, AIFF-C or WAVE).
inline constexpr OSStatus kAudioFileUnsupportedFileTypeError = 0x7479703f;  // 'typ?'
// The system's own vibration "sound": always there, recorded under the name "vibrate".
inline constexpr SystemSoundID kSystemSoundIDVibrate = 4095;

class SystemSound {
public:
    struct Play {
        SystemSoundID soundID;
        std::string name;  // the sound file's name
    };

    // Makes a sound from a file URL; on success *soundID is a new non-zero id.
    static OSStatus createSystemSoundID(const URLPtr& fileURL, SystemSoundID* soundID);
    // Plays a sound made here, or the vibration; unknown ids play nothing and are not recorded.
    static void playSystemSound(SystemSoundID soundID);
    // Frees the sound; unknown ids report kAudioServicesBadSpecifierError.
    static OSStatus disposeSystemSoundID(SystemSoundID soundID);

    // ---- Records (tests and the program).
    static std::vector<Play> plays();
    static void clearPlays();
    static bool isLive(SystemSoundID soundID);
    static void setPlayObserver(std::function<void(const Play&)> observer);
};

} // namespace platform
