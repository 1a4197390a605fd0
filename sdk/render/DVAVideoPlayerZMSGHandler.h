#pragma once
// DVAVideoPlayerZMSGHandler: "video" lets an ad page drive the native video
// player laid under its ad view. The parameter "action" picks one of 14
// sub-actions ("new", "position", "src", "load", "play", "pause", "volume",
// "muted", "currentTime", "hide", "show", "rotation", "background",
// "touchMove"); an absent or unknown action does nothing (the message is
// still taken). Values arrive as text; a number that reads as no finite
// value counts as absent. Commands before "new" or "src" find no player and
// do nothing. A source other than http, https or a zcache URL carrying one
// of those is refused at the command: the current video stays, the page
// hears an "error" video event and the refusal is logged.
// Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <map>
#include <memory>
#include <string>

class DVAVideoPlayerZMSGHandler : public DVAZMSGHandler {
public:
    using SubAction = void (DVAVideoPlayerZMSGHandler::*)(const DVAAdViewPtr&, const platform::Dictionary&);
    using SubActionTable = std::map<std::string, SubAction, std::less<>>;

    static std::shared_ptr<DVAVideoPlayerZMSGHandler> create() {
        return std::shared_ptr<DVAVideoPlayerZMSGHandler>(new DVAVideoPlayerZMSGHandler());
    }

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    // The sub-actions by their "action" value, built once per process.
    static const SubActionTable& subActionBlockDictionary();

    void adViewDidReceiveVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveNewVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceivePositionVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSetVideoSourceAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveLoadVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceivePlayVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceivePauseVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSetVolumeAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveMutedVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSeekToCurrentTimeAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveHideVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveShowVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveRotationVideoAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveBackgroundAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveTouchMoveAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    std::string className() const override { return "DVAVideoPlayerZMSGHandler"; }

private:
    DVAVideoPlayerZMSGHandler() = default;
};
