#pragma once
// Short media clips for tests and benchmarks, made with GStreamer itself at
// set-up (a test pattern and a tone, VP8 and Vorbis in WebM) into the test
// process's container. A clip of given options is made once per process.
#include <string>

namespace platform::testing {

struct ClipOptions {
    int frames = 10;           // at `framesPerSecond`
    int framesPerSecond = 10;
    int width = 160;
    int height = 120;
    bool audio = true;
    // A videotestsrc pattern ("smpte", "white", "black", "red", ...).
    std::string pattern = "smpte";
    // Pixels the picture moves left by per frame, wrapping around: "smpte"
    // at a speed of width / 7 shows its colour bars one bar further on in
    // each frame.
    int horizontalSpeed = 0;
};

// The path of the clip; an empty string when it could not be made (the
// failure is printed).
std::string makeClip(const ClipOptions& options = {});
// The clip's bytes.
std::string readFileBytes(const std::string& path);

} // namespace platform::testing
