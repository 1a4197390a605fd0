#pragma once
// What the media tests share: the bound on a clip's playback and files
// written into the app container.
#include "platform/testing/TestEnvironment.h"

#include <fstream>
#include <string>

namespace mediatest {

// Playback bounds: a one-second clip plays in about a second; these only
// stop a broken pipeline from hanging the test.
inline constexpr double kPlaybackBound = 60.0;

// Writes `bytes` to the file `name` in the app container; returns its path.
inline std::string writeFile(const std::string& name, const std::string& bytes) {
    const std::string path = platform::testing::containerDirectory() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace mediatest
