/*
 * Runs the normal hit test and discards only a hit on itself.
 */
#include "sdk/render/DVAUnclickableView.h"

platform::ViewPtr DVAUnclickableView::hitTest(platform::Point point) {
    auto hit = platform::View::hitTest(point);
    return hit.get() == this ? nullptr : hit;
}
