#pragma once
// DVASDKVersion: the SDK's version, as numbers (which DVAMobileAds compares
// against a publisher's minimum) and as the string ("zoro-sdk-i-v…") that ad
// requests carry as "js" and the event log, timings and reports name. The
// string is made once and never destroyed (queues read it until the process
// exits); any thread.
#include <string>

inline constexpr int kDVASDKMajorVersion = 7;
inline constexpr int kDVASDKMinorVersion = 17;
inline constexpr int kDVASDKPatchVersion = 0;

inline const std::string& DVASDKVersion() {
    static const std::string* version = new std::string(  // read from queues until exit
        "zoro-sdk-i-v" + std::to_string(kDVASDKMajorVersion) + "." + std::to_string(kDVASDKMinorVersion) + "." +
        std::to_string(kDVASDKPatchVersion));
    return *version;
}
