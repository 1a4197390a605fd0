#pragma once
// The images the SDK draws itself: the in-app browser's back and forward
// arrows (27 by 27 points), the close button of full-screen ads (25 by 25
// points), all decoded from stored PNG bytes at scale 2, and a fully
// transparent 10 by 10 point image. Each call makes a new image; any thread.
#include "platform/ui/Image.h"

platform::ImagePtr DVABackButtonImage();
platform::ImagePtr DVAForwardButtonImage();
platform::ImagePtr DVACloseButtonImage();
platform::ImagePtr DVABlankImage();
