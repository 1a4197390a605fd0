/*
 * Shows a player through a player layer and lets a paused, hidden ad drop its player item.
 * setUpWithPlayer remembers the player's current item; optimizeVideoForAdVisibility later swaps it
 * for none and back, and resetVideoPlaybackOptimization restores it. The swaps therefore depend on
 * set-up having run while the player already held its item.
 */
#include "sdk/video/DVAVideoPlayerView.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Color.h"

std::shared_ptr<DVAVideoPlayerView> DVAVideoPlayerView::create() { return createWithFrame({}); }

std::shared_ptr<DVAVideoPlayerView> DVAVideoPlayerView::createWithFrame(const platform::Rect& frame) {
    return std::shared_ptr<DVAVideoPlayerView>(new DVAVideoPlayerView(frame));
}

DVAVideoPlayerView::DVAVideoPlayerView(const platform::Rect& frame) : platform::View(frame) {
    // Read once per view: a later change of the default does not reach a view that already exists.
    playbackOptimizationDisabledBySDKCore_ =
        platform::UserDefaults::standard()->objectForKey(kDVAVideoPlaybackOptimizationDisabledKey).boolValue();
}

void DVAVideoPlayerView::setUpWithPlayer(const platform::PlayerPtr& player) {
    if (player == player_) return;
    if (player_) {
        if (playerLayer_) playerLayer_->removeFromSuperlayer();
        playerLayer_ = nullptr;
        player_ = nullptr;
    }
    setBackgroundColor(platform::Color::clearColor());
    player_ = player;
    playerItem_ = player ? player->currentItem() : nullptr;
    playerLayer_ = platform::PlayerLayer::createWithPlayer(player);
    playerLayer_->setVideoGravity(platform::kLayerVideoGravityResizeAspect);
    playerLayer_->setFrame(bounds());
    layer()->addSublayer(playerLayer_);
}

void DVAVideoPlayerView::setFrame(const platform::Rect& frame) {
    platform::View::setFrame(frame);
    // The sublayer does not resize with its view, so it is fitted again here.
    if (playerLayer_) playerLayer_->setFrame(bounds());
}

void DVAVideoPlayerView::enableVideoPlaybackOptimization() {
    if (playbackOptimizationDisabledBySDKCore_) return;
    playbackOptimizationEnabled_ = true;
}

void DVAVideoPlayerView::disableVideoPlaybackOptimization() {
    if (playbackOptimizationDisabledBySDKCore_) return;
    playbackOptimizationEnabled_ = false;
}

void DVAVideoPlayerView::optimizeVideoForAdVisibility(bool visible) {
    // Hidden with rate 0 wants no item; hidden with rate 1, or visible, wants the remembered one.
    // Comparing with the current item first spares the player a needless replacement.
    if (!playbackOptimizationEnabled_ || playbackOptimizationDisabledBySDKCore_ || !player_) return;
    // A paused ad out of sight gives its item up; a playing one keeps it.
    const auto wanted = (visible || player_->rate() != 0) ? playerItem_ : nullptr;
    if (wanted != player_->currentItem()) player_->replaceCurrentItemWithPlayerItem(wanted);
}

// Works with the optimisation switched off too, since disabling it does not itself hand the item
// back.
void DVAVideoPlayerView::resetVideoPlaybackOptimization() {
    if (playbackOptimizationDisabledBySDKCore_ || !player_) return;
    if (player_->currentItem() != playerItem_) player_->replaceCurrentItemWithPlayerItem(playerItem_);
}
