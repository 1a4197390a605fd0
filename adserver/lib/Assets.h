#pragma once
// The page and creative files of adserver/assets, compiled into the library.
#include <string_view>

namespace adserver {

// The bytes of the asset with this file name ("sdk-core.html"), or an empty view when there is none.
std::string_view embeddedAsset(std::string_view name);

} // namespace adserver
