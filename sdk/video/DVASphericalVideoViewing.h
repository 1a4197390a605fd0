#pragma once
// DVASphericalVideoViewing: what the ad view asks of the view that shows a
// 360-degree video, besides what every video view answers: a delegate that
// hears how setting the view up with a player went, and the page's touch
// steering. The ad view makes its spherical views only through
// DVAMakeSphericalVideoView: the OpenGL view (DVAVideoPlayerGLView) unless
// another factory is registered (DVASetSphericalVideoViewFactory; tests), and
// nullptr when the view cannot be made (the ad view then shows the video
// flat). Main thread.
#include "platform/foundation/Error.h"
#include "platform/media/Player.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "sdk/video/DVAVideoPlayerViewing.h"

#include <functional>
#include <memory>

class DVASphericalVideoViewing;

class DVASphericalVideoViewDelegate {
public:
    virtual ~DVASphericalVideoViewDelegate() = default;
    // The view was set up with the player and renders it.
    virtual void sphericalVideoViewDidSetUpVideoPlayer(const std::shared_ptr<platform::View>& view,
                                                       const platform::PlayerPtr& player) = 0;
    // The view could not be set up with the player.
    virtual void sphericalVideoViewDidFailToSetUpVideoPlayerWithError(const std::shared_ptr<platform::View>& view,
                                                                      const platform::PlayerPtr& player,
                                                                      const platform::Error& error) = 0;
};

class DVASphericalVideoViewing : public DVAVideoPlayerViewing {
public:
    virtual void setSphericalVideoViewDelegate(const std::weak_ptr<DVASphericalVideoViewDelegate>& delegate) = 0;
    // The page's drag over the video, in points.
    virtual void handleUserTouchMovedByVector(float dx, float dy) = 0;
};

// Makes a spherical view of the frame; the view must also adopt DVASphericalVideoViewing.
using DVASphericalVideoViewFactory = std::function<std::shared_ptr<platform::View>(const platform::Rect& frame)>;

// Registers the spherical renderer's factory (an empty function: the OpenGL view again).
void DVASetSphericalVideoViewFactory(DVASphericalVideoViewFactory factory);
// A spherical view of the frame, or nullptr (no renderer, or it could not make one).
std::shared_ptr<platform::View> DVAMakeSphericalVideoView(const platform::Rect& frame);
