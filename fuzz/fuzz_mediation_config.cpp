// Feeds arbitrary JSON to the mediation configuration: the waterfall's
// settings, its tracking templates and its networks (adapter classes resolved
// by name), then expands each tracking template of the response the way the
// pings do.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSON.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/mediation/DVAMUtilities.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Expands the string entries of one template list and drops the results, so a run only shows
// whether expansion copes with the text. The template, app key, qdata and allocation ID come from
// the caller's objects; the other arguments are fixed literals.
void expandTemplates(const std::optional<platform::Array>& templates, const DVAMConfig& config,
                     const std::optional<std::string>& allocationID) {
    if (!templates) return;
    for (const platform::Value& entry : *templates) {
        // The list comes from arbitrary JSON, so an entry may be a number, null or a nested array;
        // those are skipped and the loop goes on.
        const std::string* text = entry.asString();
        if (!text) continue;
        (void)DVAMUtilities::mediationURLFrom(*text, config.appKey(), true, allocationID, std::string("net"),
                                              config.qdata(), std::string("s"), std::string("1"), std::string("0"),
                                              std::string("12"), std::string("1"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::keepOffline();
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto value = platform::jsonParse(text);
    // Points into `value`, which must therefore outlive its use below. Text that fails to parse,
    // or parses to something like `[1]`, leaves this null, and the configuration is then built
    // from an empty dictionary.
    const platform::Dictionary* dictionary = value ? value->asDictionary() : nullptr;
    platform::Error error;
    auto config = DVAMConfig::create("unit/fuzz", dictionary ? *dictionary : platform::Dictionary(), &error);
    if (!config) return 0;
    (void)config->description();
    // These lists belong to the whole waterfall rather than to one network, so there is no
    // allocation ID to pass.
    expandTemplates(config->impressionURLs(), *config, std::nullopt);
    expandTemplates(config->clickURLs(), *config, std::nullopt);
    expandTemplates(config->noFillURLs(), *config, std::nullopt);
    for (const auto& network : config->adNetworkConfigs()) {
        (void)network->description();
        (void)network->publisherID();
        expandTemplates(network->impressionURLs(), *config, network->allocationID());
        expandTemplates(network->clickURLs(), *config, network->allocationID());
        expandTemplates(network->fillURLs(), *config, network->allocationID());
    }
    return 0;
}
