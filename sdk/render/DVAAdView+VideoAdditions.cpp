#include "sdk/render/DVAAdView.h"

platform::Size DVAAdView::videoSize() const { return {-1, -1}; }
