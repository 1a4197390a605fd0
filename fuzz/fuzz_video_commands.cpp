// Feeds an ad view sequences of a page's video commands ("video" with each
// of its actions: new, src, load, play, pause, volume, muted, currentTime,
// position, rotation, …) and video state reports ("videoMeta"), with random
// arguments, through the handlers a page's messages reach, while the
// publisher's side asks the ad view's video controller to start muted or
// not. The ad view is real (a web view under a display) and keeps its video
// player between inputs, as a page's would; sources load nowhere.
#include "fuzz/FuzzSupport.h"
#include "sdk/render/DVAVideoMetadataZMSGHandler.h"
#include "sdk/render/DVAVideoPlayerZMSGHandler.h"
#include "sdk/video/DVAAdViewVideoController.h"
#include "sdk/web/DVANotification.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kActions{"new", "position", "src", "load", "play", "pause", "volume", "muted",
                                        "currentTime", "hide", "show", "rotation", "background", "touchMove"};
const std::vector<std::string> kKeys{"action", "src", "x", "y", "w", "h", "volume", "muted", "time", "spherical",
                                     "color", "degrees", "dx", "dy", "state", "type", "value", "duration",
                                     "currentTime", "aspectRatio", "hasVideoContent", "muteStart"};
const std::vector<std::string> kWords{"https://127.0.0.1:9/clip.mp4", "http://127.0.0.1:9/clip.webm", "zcache://clip",
                                      "file:///dev/zero", "javascript:x", "", "0", "1", "-1", "4", "0.5", "1e308",
                                      "NaN", "true", "false", "#ff0000", "rgba(1,2,3,0.5)", "90", "-90", "360"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto adView = fuzzsupport::sharedAdView();
    static const auto player = DVAVideoPlayerZMSGHandler::create();
    static const auto metadata = DVAVideoMetadataZMSGHandler::create();
    if (!adView) std::abort();  // no display: run under xvfb-run
    if (!adView->videoController()) adView->setVideoController(DVAAdViewVideoController::createWithAdView(adView));
    FuzzedDataProvider input(data, size);
    while (input.remaining_bytes() > 0) {
        platform::Dictionary arguments = fuzzsupport::randomArguments(input, kKeys, kWords);
        switch (input.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1:
            if (!input.ConsumeBool()) arguments.set("action", fuzzsupport::randomWord(input, kActions));
            player->handleNotificationAdView(DVANotification::createWithNameParameters("video", arguments), adView);
            break;
        case 2:
            metadata->handleNotificationAdView(DVANotification::createWithNameParameters("videoMeta", arguments), adView);
            break;
        default:
            if (auto controller = adView->videoController()) controller->setStartMuted(input.ConsumeBool());
        }
        fuzzsupport::turnMainLoop();
    }
    return 0;
}
