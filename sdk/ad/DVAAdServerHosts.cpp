/*
 * Decides whether a URL's host is one of the SDK's own ad servers, first by configured domain
 * suffixes and then by the deployment host.
 */
#include "sdk/ad/DVAAdServerHosts.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"

std::vector<std::string> DVAAdServerDomains() {
    std::optional<std::string> configured = platform::UserDefaults::standard()->stringForKey(kDVAAdServerDomainsKey);
    std::string list = configured && !configured->empty() ? *configured : std::string(kDVADefaultAdServerDomains);
    return platform::components(list, ",");
}

bool DVAIsDovadeAdURL(const platform::URLPtr& url) {
    if (!url) return false;
    std::optional<std::string> host = url->host();
    if (!host) return false;
    for (const auto& domain : DVAAdServerDomains()) {
        // "ads.dovade.com" matches ".dovade.com", but bare "dovade.com" does not. Empty entries
        // are skipped because every string ends with "".
        if (!domain.empty() && host->ends_with(domain)) return true;
    }
    std::string deployment = platform::deploymentSettings().adsBaseURL;
    if (deployment.empty()) return false;
    platform::URLPtr deploymentURL = platform::URL::create(deployment);
    std::optional<std::string> deploymentHost = deploymentURL ? deploymentURL->host() : std::nullopt;
    // The deployment host must match exactly; its subdomains do not count.
    return deploymentHost && !deploymentHost->empty() && *deploymentHost == *host;
}
