/*
 * Turns tracking URL templates into URLs and hands them to the click tracker. pingTemplates()
 * merges the lists of the response and the network, defaultTemplate() builds the fallback, and
 * DVAClickTrackerCollectionTrackMediationURLs() chooses between them, fills each template through
 * mediationURLFrom() and tracks the result. Throughout, a missing template list asks for the
 * fallback, whereas an empty one means no pings.
 */
#include "sdk/mediation/DVAMUtilities.h"

#include "platform/foundation/Bundle.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAReplaceContentAdditions.h"
#include "sdk/foundation/DVASession.h"
#include "sdk/net/DVAClickTrackerCollection.h"
#include "sdk/telemetry/DVAAnalytics.h"

platform::URLPtr DVAMUtilities::mediationURLFrom(const std::string& templateText, const DVAMOptionalText& adLocationID,
                                                 bool adNetworkRefresh, const DVAMOptionalText& allocationID,
                                                 const DVAMOptionalText& adNetworkID, const DVAMOptionalText& qData,
                                                 const DVAMOptionalText& sessionID,
                                                 const DVAMOptionalText& sequenceNumber,
                                                 const DVAMOptionalText& exitCodes, const DVAMOptionalText& durations,
                                                 const DVAMOptionalText& fillStatus) {
    // nullopt and an empty text differ here: a nullopt value leaves its placeholder in the
    // template, an empty one blanks it. zw_qdata and zw_adnetstatus use value_or(""), so they are
    // replaced even when not given.
    const std::pair<const char*, DVAMOptionalText> macros[] = {
        {"zw_adlocid", adLocationID},
        {"zw_qdata", qData.value_or("")},
        {"zw_sdkver", DVARequest::sdkVersion()},
        {"zw_sessid", sessionID},
        {"zw_seqnum", sequenceNumber},
        {"zw_devid", ""},
        {"zw_adnetrefresh", adNetworkRefresh ? "1" : "0"},
        {"zw_adnetid", adNetworkID},
        {"zw_allocid", allocationID},
        {"zw_aec", exitCodes},
        {"zw_adt", durations},
        {"zw_adnetstatus", fillStatus.value_or("")},
    };
    std::string text = templateText;
    for (const auto& [key, value] : macros) {
        if (!value) continue;
        dva_replaceAtQuotedKeywordPatternWithString(text, key, *value);
    }
    // An empty template gives no URL, and the caller then skips the ping.
    if (text.empty()) return nullptr;
    return platform::URL::create(text);
}

std::string DVAMUtilities::defaultTemplate(const char* pathAndQuery) {
    // Trailing slashes are cut, so "host//" becomes "host" before the path is appended. A base
    // that is empty, or consists only of slashes, falls back to the built-in host.
    std::string base = platform::deploymentSettings().adsBaseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return (base.empty() ? std::string(kDVAMBuiltInTrackingHost) : base) + pathAndQuery;
}

void DVAClickTrackerCollectionTrackMediationURLs(DVAClickTrackerCollection& collection,
                                                 const std::optional<platform::Array>& templates,
                                                 const DVAMOptionalText& defaultTemplate,
                                                 const DVAMOptionalText& networkID,
                                                 const DVAMOptionalText& allocationID, const DVAMOptionalText& qData,
                                                 const DVAMOptionalText& appKey, bool refresh,
                                                 const DVAMOptionalText& durations, const DVAMOptionalText& exitCodes,
                                                 const DVAMOptionalText& fillStatus) {
    platform::Array list;
    // The default is used only when there is no list at all; an empty list ends with nothing
    // tracked.
    if (templates) list = *templates;
    else if (defaultTemplate) list.push_back(*defaultTemplate);
    auto application = DVAApplication::sharedInstance();
    for (const platform::Value& entry : list) {
        const std::string* text = entry.asString();
        // Non-string entries are skipped before a sequence number is drawn. A list of two strings
        // and one number therefore uses two sequence numbers.
        if (!text) continue;
        const std::string sequenceNumber = application->nextSequenceNumberAsString();
        // The session is read anew for each ping; without one, the session placeholder is left
        // unreplaced.
        auto session = application->currentSession();
        DVAMOptionalText sessionID = session ? DVAMOptionalText(session->uniqueID()) : std::nullopt;
        auto url = DVAMUtilities::mediationURLFrom(*text, appKey, refresh, allocationID, networkID,
                                                   qData.value_or(""), sessionID, sequenceNumber, exitCodes,
                                                   durations, fillStatus);
        if (url) collection.trackURL(url);
    }
}

std::optional<platform::Array> DVAMUtilities::pingTemplates(const std::optional<platform::Array>& responseTemplates,
                                                            const std::optional<platform::Array>& networkTemplates,
                                                            const char* analyticsEvent) {
    // Response templates come first, then the network's; duplicates are kept and would be pinged
    // twice.
    platform::Array all = responseTemplates.value_or(platform::Array{});
    if (networkTemplates) all.insert(all.end(), networkTemplates->begin(), networkTemplates->end());
    // nullopt rather than an empty array, so that the caller's default template takes effect.
    if (all.empty()) return std::nullopt;
    // Without analytics the list is returned unchanged, including any non-string entries, which
    // the tracking function skips later.
    if (!DVAAnalytics::sharedInstance()) return all;
    std::vector<std::string> texts;
    // The analytics rewriting works on plain strings, so other entries are dropped here.
    for (const platform::Value& entry : all)
        if (const std::string* text = entry.asString()) texts.push_back(*text);
    platform::Array rewritten;
    for (auto& text : DVAAnalyticsPingURLString(texts, analyticsEvent)) rewritten.push_back(std::move(text));
    return rewritten;
}
