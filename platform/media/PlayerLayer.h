#pragma once
// PlayerLayer: a layer that shows a player's video, fitted into its bounds
// by its video gravity. It keeps an RGBA video output on the player's
// current item (following the player from item to item) and, at each
// refresh of the screen (a display link on the main run loop, so on the
// clock), shows the latest frame due at the item's time of that refresh:
// a playing clip moves on frame by frame, a paused or ended one keeps its
// last frame (an item that is open already hands its latest picture over
// at once), and a player without an item shows nothing. The picture is a
// sublayer placed by the gravity and clipped to the bounds, so it is part
// of every draw of the layer's view.
//
// Threading: main thread (platform::assertIsMainThread).
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/Player.h"
#include "platform/ui/Layer.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class DisplayLink;
class PlayerItemVideoOutput;

inline constexpr const char* kLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr const char* kLayerVideoGravityResize = "AVLayerVideoGravityResize";

class PlayerLayer : public Layer {
public:
    static std::shared_ptr<PlayerLayer> createWithPlayer(PlayerPtr player);
    ~PlayerLayer() override;

    const PlayerPtr& player() const { return player_; }
    void setPlayer(PlayerPtr player);
    // "AVLayerVideoGravityResizeAspect" (fit, the default), "...ResizeAspectFill"
    // (fill, cropped to the bounds) or "...Resize" (stretched); another value fits.
    const std::string& videoGravity() const { return videoGravity_; }
    void setVideoGravity(std::string gravity);

    // Where the picture goes in the bounds under the gravity; the zero
    // rectangle while there is no frame to show.
    Rect videoRect() const;
    // A frame is shown.
    bool isReadyForDisplay() const { return frame_ != nullptr; }
    // The frame shown (nullptr before the first, and once the player has no
    // item), and how many frames the layer has shown.
    const PixelBufferPtr& displayedFrame() const { return frame_; }
    std::uint64_t displayedFrameCount() const { return displayedFrames_; }

    // One refresh: takes the frame due at the item time of `hostTime` (the
    // clock's monotonic time at which the refresh is seen), when a new one
    // is there, and places the picture. The display link calls it.
    void refreshForHostTime(double hostTime);

    std::string className() const override { return "AVPlayerLayer"; }

    PlayerLayer();

private:
    // Moves the output onto the player's current item (off the old one).
    void followCurrentItem();
    void placePicture();

    PlayerPtr player_;
    std::string videoGravity_ = kLayerVideoGravityResizeAspect;
    Player::ObserverID itemObservation_ = 0;
    const std::shared_ptr<PlayerItemVideoOutput> output_;
    std::weak_ptr<PlayerItem> outputItem_;
    std::shared_ptr<DisplayLink> displayLink_;
    const LayerPtr picture_ = Layer::create();
    PixelBufferPtr frame_;
    std::uint64_t displayedFrames_ = 0;
};

} // namespace platform
