#pragma once
// DVAMRAIDResizeOverlayPresenter: shows a resized MRAID banner. Like the
// transparent presenter it lays the ad's full-screen controller over the
// app, but the ad's view takes the rectangle the page asked for, placed
// relative to the banner's superview (the reference view), instead of the
// whole screen; the rest stays clear and lets touches through. Properties
// that do not fit are refused with an MRAID error to the ad; a frame that
// stops fitting after a rotation closes the resized ad after the error.
// Made (dismiss-to-default on) → properties set (validated) → shown →
// re-validated on each rotation → dismissed through the base presenter.
//
// Threads: main thread only (platform::assertIsMainThread where the screen changes).
#include "platform/dispatch/Seconds.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"
#include "sdk/render/DVATransparentOverlayPresenter.h"
#include "sdk/values/DVAMRAIDEventHandling.h"

#include <memory>

inline constexpr const char* kDVAMRAIDResizeInvalidPropertiesMessage = "Received invalid resize properties %@";
inline constexpr const char* kDVAMRAIDResizeTriedInvalidPropertiesMessage =
    "Tried to resize with invalid resize properties %@";
inline constexpr const char* kDVAMRAIDResizeInvalidAfterRotationMessage =
    "Resize properties became invalid after device rotation.";
// Seconds between checks while the resized frame is still moving.
inline constexpr platform::Seconds kDVAMRAIDResizeRepositionInterval{0.1};
// Moves in a row before a frame that never settles is left as it is.
inline constexpr int kDVAMRAIDResizeMaxRepositions = 20;

class DVAMRAIDResizeOverlayPresenter : public DVATransparentOverlayPresenter {
public:
    static std::shared_ptr<DVAMRAIDResizeOverlayPresenter> createWithReferenceView(
        const std::shared_ptr<platform::View>& referenceView);
    std::string className() const override { return "DVAMRAIDResizeOverlayPresenter"; }

    const std::shared_ptr<DVAMRAIDResizeProperties>& resizeProperties() const { return resizeProperties_; }
    // Stored only when valid relative to the reference view; otherwise the
    // MRAID event handler hears "Received invalid resize properties …".
    void setResizeProperties(const std::shared_ptr<DVAMRAIDResizeProperties>& properties);
    std::shared_ptr<DVAMRAIDEventHandling> MRAIDEventHandler() const { return MRAIDEventHandler_.lock(); }
    void setMRAIDEventHandler(std::weak_ptr<DVAMRAIDEventHandling> handler) { MRAIDEventHandler_ = std::move(handler); }
    const std::shared_ptr<platform::View>& referenceView() const { return referenceView_; }
    bool dismissToDefaultState() const { return dismissToDefaultState_; }
    void setDismissToDefaultState(bool value) { dismissToDefaultState_ = value; }

    // The requested rectangle within the application frame as seen from the
    // view: wholly inside, or (offscreen not allowed) inside once moved in;
    // with offscreen allowed, only its close region must be inside.
    // Unusable values (not finite, no area) and a missing view never are.
    bool resizePropertiesAreValidRelativeToView(const std::shared_ptr<DVAMRAIDResizeProperties>& properties,
                                                 const std::shared_ptr<platform::View>& view) const;
    // The rectangle in the crop view's coordinates (moved inside its bounds
    // when offscreen is not allowed); zero without properties.
    platform::Rect contentFrame() const;
    // Moves the content to its frame, checking again every 0.1 s until the
    // frame is stable (at most kDVAMRAIDResizeMaxRepositions moves in a row);
    // then closes the ad when the frame no longer fits.
    void repositionContentIfNeeded() { repositionContentAttempt(0); }
    // Moves the frame inside the bounds, horizontally then vertically,
    // without changing its size (a larger frame ends at the bounds' minimum edge).
    static platform::Rect adjustedContentFrameInBounds(const platform::Rect& frame, const platform::Rect& bounds);

    // No without properties; no, with an MRAID error, when they stopped being valid.
    bool isReadyToPresent() const override;

protected:
    explicit DVAMRAIDResizeOverlayPresenter(std::shared_ptr<platform::View> referenceView);
    void composeTransparentInterstitialViewsForPresentation() override;
    void updateTransparentInterstitialOrientation() override;

private:
    void reportError(const std::string& message, const std::string& action) const;
    void repositionContentAttempt(int moves);

    std::shared_ptr<DVAMRAIDResizeProperties> resizeProperties_;
    std::weak_ptr<DVAMRAIDEventHandling> MRAIDEventHandler_;
    std::shared_ptr<platform::View> referenceView_;
    bool dismissToDefaultState_ = true;
};
