#pragma once
// Mediation tracking pings: the expansion of the "@zw_…@" macros in the
// response's ping templates, the built-in templates, and the sender that
// expands and pings a list of templates through the click trackers.
// Caller's thread (the main thread for mediation).
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

class DVAClickTrackerCollection;

inline constexpr const char* kDVAMClickPingPathAndQuery =
    "/clk?ad_loc=@zw_adlocid@&qdata=@zw_qdata@&ad_network_id=@zw_adnetid@&js=@zw_sdkver@&session_id=@zw_sessid@"
    "&seq_num=@zw_seqnum@&nr=@zw_adnetrefresh@";
inline constexpr const char* kDVAMImpressionPingPathAndQuery =
    "/imp?ad_loc=@zw_adlocid@&qdata=@zw_qdata@&ad_network_id=@zw_adnetid@&js=@zw_sdkver@&session_id=@zw_sessid@"
    "&seq_num=@zw_seqnum@&nr=@zw_adnetrefresh@&adt=@zw_adt@&aec=@zw_aec@";
inline constexpr const char* kDVAMNoFillPingPathAndQuery =
    "/nofill?ad_loc=@zw_adlocid@&qdata=@zw_qdata@&js=@zw_sdkver@&session_id=@zw_sessid@&seq_num=@zw_seqnum@"
    "&aec=@zw_aec@&adt=@zw_adt@";
// The host of the built-in templates when the deployment names no ad server.
inline constexpr const char* kDVAMBuiltInTrackingHost = "https://mediation.zizad.net";

using DVAMOptionalText = std::optional<std::string>;

struct DVAMUtilities {
    // The template with its macros filled; a nil value leaves its macro in
    // place (but "zw_adnetstatus" becomes ""). nullptr when the result is
    // empty or no URL.
    static platform::URLPtr mediationURLFrom(const std::string& templateText, const DVAMOptionalText& adLocationID,
                                             bool adNetworkRefresh, const DVAMOptionalText& allocationID,
                                             const DVAMOptionalText& adNetworkID, const DVAMOptionalText& qData,
                                             const DVAMOptionalText& sessionID, const DVAMOptionalText& sequenceNumber,
                                             const DVAMOptionalText& exitCodes, const DVAMOptionalText& durations,
                                             const DVAMOptionalText& fillStatus);
    // A built-in template: the deployment's ad-server base URL (else
    // kDVAMBuiltInTrackingHost) followed by the path and query.
    static std::string defaultTemplate(const char* pathAndQuery);
    // The click or impression templates of a network's ping: the response's
    // followed by the network's; none at all (absent or empty lists) is nil,
    // so the built-in template goes out. When the analytics bridge exists
    // they are rewritten for its event (a missing list stays missing).
    static std::optional<platform::Array> pingTemplates(const std::optional<platform::Array>& responseTemplates,
                                                        const std::optional<platform::Array>& networkTemplates,
                                                        const char* analyticsEvent);
};

// The mediation ping sender of the click tracker collection: templates nil
// and a default given means the default alone; each string template is
// expanded with a fresh sequence number and the current session id and
// tracked, in order. Other entries and unusable URLs send nothing.
void DVAClickTrackerCollectionTrackMediationURLs(DVAClickTrackerCollection& collection,
                                                 const std::optional<platform::Array>& templates,
                                                 const DVAMOptionalText& defaultTemplate,
                                                 const DVAMOptionalText& networkID,
                                                 const DVAMOptionalText& allocationID, const DVAMOptionalText& qData,
                                                 const DVAMOptionalText& appKey, bool refresh,
                                                 const DVAMOptionalText& durations, const DVAMOptionalText& exitCodes,
                                                 const DVAMOptionalText& fillStatus);
