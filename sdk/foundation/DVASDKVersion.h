#pragma once
// DVASDKVersion: the SDK's version string ("zoro-sdk-i-v…"), the one that ad
// requests carry as "js" and the event log, timings and reports name. Made
// once and never destroyed (queues read it until the process exits); any
// thread.
#include <string>

inline const std::string& DVASDKVersion() {
    static const std::string* version = new std::string("zoro-sdk-i-v7.17.0");  // read from queues until exit
    return *version;
}
