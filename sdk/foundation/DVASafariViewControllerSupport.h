#pragma once
// The optional in-app browser: its class, looked up by name, and the URL
// schemes it may show (a server-delivered list in the standard user defaults,
// "http" and "https" when none was delivered).
#include "platform/foundation/URL.h"
#include "platform/runtime/ClassRegistry.h"

#include <optional>

inline constexpr const char* kDVASafariViewControllerClassName = "SFSafariViewController";
inline constexpr const char* kDVASafariViewControllerSupportedSchemesKey =
    "/dovade/ads/zads:safariviewcontroller_supported_schemes";

// The in-app browser class, nullopt on systems without it.
std::optional<platform::ClassInfo> DVASafariViewControllerClass();
// Whether the URL's lower-cased scheme is one of the supported schemes.
bool DVASafariViewControllerSupportsURL(const platform::URLPtr& url);
