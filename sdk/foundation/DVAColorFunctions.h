#pragma once
// Colours to and from integers and hexadecimal text.
#include "platform/ui/Color.h"

#include <cstdint>
#include <string_view>

// The opaque colour of 0xRRGGBB.
platform::ColorPtr DVAColorFromRGBValue(std::uint32_t rgb);
// The colour of the lowest 24 bits of a hexadecimal number; leading blanks,
// line breaks and "#" are skipped and a "0x" prefix is accepted. nullptr when
// no hexadecimal digit can be read.
platform::ColorPtr DVAColorFromHexString(std::string_view text);
// 0xRRGGBBAA of the colour's components (each times 255, truncated); 0 for no colour.
std::uint32_t DVARGBAValueFromColor(const platform::ColorPtr& color);
