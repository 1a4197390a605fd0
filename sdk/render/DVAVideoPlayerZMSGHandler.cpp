/*
 * Carries out the page's commands for the native video player of an ad view. A single "video"
 * message arrives with the command's name under "action"; a table maps that name to a member
 * function, which reads its own parameters and acts on the ad view, its player or its player view.
 * The handler itself keeps no state between messages. Commands for the player do nothing while the
 * ad view has none, and a value that cannot be read is either replaced by a default or makes the
 * command void, depending on the command.
 */
#include "sdk/render/DVAVideoPlayerZMSGHandler.h"

#include "platform/ui/Layer.h"
#include "sdk/foundation/DVAColorFunctions.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/video/DVASphericalVideoViewing.h"
#include "sdk/video/DVAVideoLoader.h"
#include "sdk/video/DVAVideoPlayer.h"

#include <cmath>
#include <optional>

namespace {

// The value under the key as a finite number, when it is there and reads as one.
std::optional<double> number(const platform::Dictionary& parameters, std::string_view key) {
    // Booleans are not accepted as numbers. Callers must treat an empty result as "missing or
    // unreadable", because the two are not told apart here.
    const platform::Value* value = parameters.find(key);
    if (!value || !(value->isString() || value->isNumber())) return std::nullopt;
    const double result = value->doubleValue();
    if (!std::isfinite(result)) return std::nullopt;
    return result;
}

// The second test is on the narrowed value: 1e39 is finite as a double but beyond the float
// maximum of about 3.4e38, so it is rejected.
std::optional<float> floatNumber(const platform::Dictionary& parameters, std::string_view key) {
    auto result = number(parameters, key);
    if (!result || !std::isfinite(static_cast<float>(*result))) return std::nullopt;
    return static_cast<float>(*result);
}

// Returns a borrowed pointer, null when there is no player view or it lacks this interface. The ad
// view must not be null.
DVAVideoPlayerViewing* viewing(const DVAAdViewPtr& adView) {
    return dynamic_cast<DVAVideoPlayerViewing*>(adView->videoPlayerView().get());
}

} // namespace

const DVAZMSGActionTable* DVAVideoPlayerZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{{"video", action(&DVAVideoPlayerZMSGHandler::adViewDidReceiveVideoAction)}};
    return &table;
}

const DVAVideoPlayerZMSGHandler::SubActionTable& DVAVideoPlayerZMSGHandler::subActionBlockDictionary() {
    // Holds member-function pointers and no bound object, so one table, built on first use, serves
    // all handler instances. A new command needs an entry here as well as its method.
    static const SubActionTable table{
        {"new", &DVAVideoPlayerZMSGHandler::adViewDidReceiveNewVideoAction},
        {"position", &DVAVideoPlayerZMSGHandler::adViewDidReceivePositionVideoAction},
        {"src", &DVAVideoPlayerZMSGHandler::adViewDidReceiveSetVideoSourceAction},
        {"load", &DVAVideoPlayerZMSGHandler::adViewDidReceiveLoadVideoAction},
        {"play", &DVAVideoPlayerZMSGHandler::adViewDidReceivePlayVideoAction},
        {"pause", &DVAVideoPlayerZMSGHandler::adViewDidReceivePauseVideoAction},
        {"volume", &DVAVideoPlayerZMSGHandler::adViewDidReceiveSetVolumeAction},
        {"muted", &DVAVideoPlayerZMSGHandler::adViewDidReceiveMutedVideoAction},
        {"currentTime", &DVAVideoPlayerZMSGHandler::adViewDidReceiveSeekToCurrentTimeAction},
        {"hide", &DVAVideoPlayerZMSGHandler::adViewDidReceiveHideVideoAction},
        {"show", &DVAVideoPlayerZMSGHandler::adViewDidReceiveShowVideoAction},
        {"rotation", &DVAVideoPlayerZMSGHandler::adViewDidReceiveRotationVideoAction},
        {"background", &DVAVideoPlayerZMSGHandler::adViewDidReceiveBackgroundAction},
        {"touchMove", &DVAVideoPlayerZMSGHandler::adViewDidReceiveTouchMoveAction},
    };
    return table;
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveVideoAction(const DVAAdViewPtr& adView,
                                                            const platform::Dictionary& parameters) {
    // The one null check for the ad view: the functions in the table use it without testing, so
    // they must be reached through here or be given a valid one.
    if (!adView) return;
    const std::string* name = parameters.get("action").asString();
    if (!name) return;
    const auto& table = subActionBlockDictionary();
    auto found = table.find(*name);
    // A name that is not in the table is ignored, without an answer to the page.
    if (found == table.end()) return;
    (this->*(found->second))(adView, parameters);
}

// Position and the spherical flag are stored first and the player set up last, so both are in
// place when set-up runs. The URL is null because the source comes separately, with the "src"
// command.
void DVAVideoPlayerZMSGHandler::adViewDidReceiveNewVideoAction(const DVAAdViewPtr& adView,
                                                               const platform::Dictionary& parameters) {
    adViewDidReceivePositionVideoAction(adView, parameters);
    const platform::Value* spherical = parameters.find("spherical");
    // A missing value, or one of another type, gives false, so a flag from an earlier video does
    // not carry over.
    adView->setSpherical(spherical && (spherical->isString() || spherical->isNumber() || spherical->isBool()) &&
                         spherical->boolValue());
    adView->setUpVideoPlayerWithURL(nullptr);
}

// Also used by "new", which takes the same four keys. The frame is only stored here and a layout
// pass requested; the view is not moved directly.
void DVAVideoPlayerZMSGHandler::adViewDidReceivePositionVideoAction(const DVAAdViewPtr& adView,
                                                                    const platform::Dictionary& parameters) {
    auto x = number(parameters, "x");
    auto y = number(parameters, "y");
    auto w = number(parameters, "w");
    auto h = number(parameters, "h");
    // Any value missing: the video covers the whole ad view.
    const platform::Rect frame = x && y && w && h ? platform::Rect(*x, *y, *w, *h) : platform::Rect{};
    adView->setCachedVideoPlayerFrame(frame);
    adView->setNeedsLayout();
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveSetVideoSourceAction(const DVAAdViewPtr& adView,
                                                                     const platform::Dictionary& parameters) {
    // Without a text under "src" the URL stays null, skips the scheme check and reaches set-up as
    // null, the same call that "new" makes.
    const std::string* text = parameters.get("src").asString();
    platform::URLPtr url = text ? platform::URL::create(*text) : nullptr;
    // The page may not make the native player open local files or other schemes.
    if (url && !DVAVideoLoader::isAcceptedSourceURL(url)) {
        // A refusal leaves the present player and its source untouched. The page learns of it
        // through an "error" event, and the message goes through the ad view's own log limit.
        adView->pageLogLimit()->log("Video source refused (only http, https and zcache sources are played): ",
                                    url->absoluteString());
        adView->postJSNotificationUserInfo(kDVAVideoPlayerEventName, platform::Dictionary{{"event", "error"}});
        return;
    }
    adView->setUpVideoPlayerWithURL(url);
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveLoadVideoAction(const DVAAdViewPtr& adView,
                                                                const platform::Dictionary&) {
    if (auto player = adView->videoPlayer()) player->load();
}

// The view's playback optimization is switched off and reset before the player starts, and
// switched on again afterwards, so it is not active across the start. The view and the player are
// checked separately, since either may be missing.
void DVAVideoPlayerZMSGHandler::adViewDidReceivePlayVideoAction(const DVAAdViewPtr& adView,
                                                                const platform::Dictionary&) {
    DVAVideoPlayerViewing* view = viewing(adView);
    if (view) {
        view->disableVideoPlaybackOptimization();
        view->resetVideoPlaybackOptimization();
    }
    if (auto player = adView->videoPlayer()) player->playNativePlayer();
    if (view) view->enableVideoPlaybackOptimization();
}

void DVAVideoPlayerZMSGHandler::adViewDidReceivePauseVideoAction(const DVAAdViewPtr& adView,
                                                                 const platform::Dictionary&) {
    if (auto player = adView->videoPlayer()) player->pauseNativePlayer();
    // Runs even when there is no player to pause.
    adView->optimizeVideoPlayback();
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveSetVolumeAction(const DVAAdViewPtr& adView,
                                                                const platform::Dictionary& parameters) {
    auto volume = floatNumber(parameters, "volume");
    // An unreadable volume leaves the current one in place; it is not taken as zero.
    if (!volume) return;
    if (auto player = adView->videoPlayer()) player->setVolume(*volume);
}

// An absent "muted" changes nothing, so the command cannot be used as a toggle; a present value is
// converted to a boolean whatever its type.
void DVAVideoPlayerZMSGHandler::adViewDidReceiveMutedVideoAction(const DVAAdViewPtr& adView,
                                                                 const platform::Dictionary& parameters) {
    const platform::Value* muted = parameters.find("muted");
    if (!muted) return;
    if (auto player = adView->videoPlayer()) player->setMuted(muted->boolValue());
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveSeekToCurrentTimeAction(const DVAAdViewPtr& adView,
                                                                        const platform::Dictionary& parameters) {
    // No time: the start. A time that is no number is no command.
    std::optional<double> time = parameters.find("time") ? number(parameters, "time") : std::optional<double>(0.0);
    if (!time) return;
    if (auto player = adView->videoPlayer()) player->seekToTime(*time);
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveHideVideoAction(const DVAAdViewPtr& adView,
                                                                const platform::Dictionary&) {
    adView->hideVideo();
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveShowVideoAction(const DVAAdViewPtr& adView,
                                                                const platform::Dictionary&) {
    adView->showVideo();
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveRotationVideoAction(const DVAAdViewPtr& adView,
                                                                    const platform::Dictionary& parameters) {
    // Same rule as for seeking: no "degrees" key means 0, which sets the rotation back to none,
    // but a value that is present and unreadable leaves the video as it is.
    std::optional<double> degrees =
        parameters.find("degrees") ? number(parameters, "degrees") : std::optional<double>(0.0);
    if (!degrees) return;
    adView->rotateVideoToDegrees(*degrees);
}

void DVAVideoPlayerZMSGHandler::adViewDidReceiveBackgroundAction(const DVAAdViewPtr& adView,
                                                                 const platform::Dictionary& parameters) {
    const std::string* text = parameters.get("color").asString();
    if (!text) return;
    // Text that yields no colour keeps the former background. The colour goes on the ad view's
    // layer, not on the player view.
    if (auto color = DVAColorFromHexString(*text)) adView->layer()->setBackgroundColor(color);
}

// Only a player view that supports spherical video reacts; with a flat one, or none, the cast
// gives null and the move is ignored.
void DVAVideoPlayerZMSGHandler::adViewDidReceiveTouchMoveAction(const DVAAdViewPtr& adView,
                                                                const platform::Dictionary& parameters) {
    auto spherical = std::dynamic_pointer_cast<DVASphericalVideoViewing>(adView->videoPlayerView());
    if (!spherical) return;
    // A missing or unreadable component counts as no movement on that axis, so a message with only
    // "dx" of 12 moves by (12, 0).
    spherical->handleUserTouchMovedByVector(floatNumber(parameters, "dx").value_or(0),
                                            floatNumber(parameters, "dy").value_or(0));
}
