/*
 * Converts a view's frame to screen coordinates and reports it, with a visibility flag, as a
 * dictionary. The flag is a plain overlap test that looks at the hidden state of the view alone,
 * not at that of its ancestors.
 */
#include "sdk/foundation/DVAViewUtilities.h"

#include "platform/ui/Window.h"
#include "sdk/foundation/DVAViewAdditions.h"

std::optional<platform::Dictionary> DVAViewUtilities::positionOfViewInScreen(
    const platform::ViewPtr& view, const std::shared_ptr<platform::Screen>& screen) {
    const platform::Rect applicationFrame = screen ? screen->applicationFrame() : platform::Rect::zero();
    if (!view) return std::nullopt;
    auto superview = view->superview();
    auto window = view->window();
    if (!superview || !window) return std::nullopt;
    const platform::Rect frame = view->frame();
    // Superview → window coordinates, then window → screen coordinates.
    const platform::Rect inWindow = superview->convertRectToView(frame, nullptr);
    const platform::Rect position = window->transformToSuperview().apply(inWindow);
    // The right and bottom edges must lie past 0: a view 50 wide at x -50 ends at 0 and is not
    // visible, while at x -49 it can be.
    const bool visible = !view->isHidden() && position.origin.x + frame.size.width > 0 &&
                         position.origin.y + frame.size.height > 0 &&
                         position.origin.x <= applicationFrame.size.width &&
                         position.origin.y <= applicationFrame.size.height;
    platform::Dictionary result = DVASDKCoreDictionaryFromRect(position);
    result.set("visible", visible);
    return result;
}
