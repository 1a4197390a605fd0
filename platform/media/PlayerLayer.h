#pragma once
// PlayerLayer: a layer that shows a player's video, fitted into its bounds
// by its video gravity. Main thread.
#include "platform/media/Player.h"
#include "platform/ui/Layer.h"

#include <memory>
#include <string>

namespace platform {

inline constexpr const char* kLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* kLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
inline constexpr const char* kLayerVideoGravityResize = "AVLayerVideoGravityResize";

class PlayerLayer : public Layer {
public:
    static std::shared_ptr<PlayerLayer> createWithPlayer(PlayerPtr player) {
        auto layer = std::make_shared<PlayerLayer>();
        layer->player_ = std::move(player);
        return layer;
    }

    const PlayerPtr& player() const { return player_; }
    void setPlayer(PlayerPtr player) { player_ = std::move(player); }
    const std::string& videoGravity() const { return videoGravity_; }
    void setVideoGravity(std::string gravity) { videoGravity_ = std::move(gravity); }

    std::string className() const override { return "AVPlayerLayer"; }

private:
    PlayerPtr player_;
    std::string videoGravity_ = kLayerVideoGravityResizeAspect;
};

} // namespace platform
