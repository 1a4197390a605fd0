#pragma once
// Whether a URL belongs to the SDK's own ad servers. The domain list is the
// comma-separated user default "/dovade/ads/as_domains", or, when that is
// absent or empty, the built-in list of domain suffixes; a host matches when
// it ends with an entry (case-sensitive). The host of the deployment's ad
// servers (the app's deployment settings) always counts as the SDK's own.
#include "platform/foundation/URL.h"

#include <string>
#include <vector>

inline constexpr const char* kDVAAdServerDomainsKey = "/dovade/ads/as_domains";
// The built-in domain suffixes of the ad servers.
inline constexpr const char* kDVADefaultAdServerDomains = ".dovade.com,.zizad.net,.dovade-ads.net";

// The domain suffixes currently in force.
std::vector<std::string> DVAAdServerDomains();
bool DVAIsDovadeAdURL(const platform::URLPtr& url);
