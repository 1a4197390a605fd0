#pragma once
// DVAVideoConfiguration: whether a video player reports its playback to the
// audio-video manager. Reporting is off on systems older than 7.0.0, when
// the SDK core's defaults flag says so, or when the creator turns it off.
// Main thread.
#include "platform/runtime/Object.h"

#include <memory>
#include <string>

inline constexpr const char* kDVAPlayerToVideoManagerReportingDisabledKey =
    "/dovade/ads/zads:player_to_video_manager_reporting_disabled";

class DVAVideoConfiguration : public platform::Object {
public:
    // Reads the defaults flag once.
    static std::shared_ptr<DVAVideoConfiguration> create();

    bool playerToVideoManagerReportingDisabled() const;
    void setPlayerToVideoManagerReportingDisabled(bool disabled) { playerToVideoManagerReportingDisabled_ = disabled; }
    bool playbackEventReportingDisabledBySDKCoreConstant() const {
        return playbackEventReportingDisabledBySDKCoreConstant_;
    }

    std::string className() const override { return "DVAVideoConfiguration"; }

private:
    DVAVideoConfiguration();

    bool playbackEventReportingDisabledBySDKCoreConstant_ = false;
    bool playerToVideoManagerReportingDisabled_ = false;
};
