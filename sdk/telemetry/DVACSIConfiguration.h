#pragma once
// DVACSIConfiguration: where and how CSI timing reports go: service name
// ("s"), endpoint, protocol version ("v"), whether this configuration's
// reports are sent at all (one sampling draw per configuration) and the
// user agent of the reports.
#include "platform/dispatch/Mutex.h"
#include "platform/runtime/Object.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Standard user-defaults keys read by defaultConfiguration.
inline constexpr const char* kDVACSIReportingURLKey = "/dovade/ads/csi_reporting_url";
inline constexpr const char* kDVACSIReportingProbabilityKey = "/dovade/ads/csi_reporting_probability";
inline constexpr float kDVACSIDefaultReportingProbability = 0.05f;
inline constexpr const char* kDVACSIDefaultServiceName = "zmob_sdk";
inline constexpr std::int32_t kDVACSIVersion = 3;
// The endpoint's path under the deployment's ad-server base URL.
inline constexpr const char* kDVACSIPath = "/csi";
// The endpoint when the deployment names no ad-server base URL.
inline constexpr const char* kDVACSIBuiltInServer = "https://csi.dovade.com/csi";

class DVACSIConfiguration : public platform::Object {
public:
    // Service "zmob_sdk"; the endpoint from "/dovade/ads/csi_reporting_url"
    // when set; sampled with "/dovade/ads/csi_reporting_probability" (0.05
    // when absent).
    static std::shared_ptr<DVACSIConfiguration> defaultConfiguration();
    // Reporting enabled, the built-in endpoint, version 3.
    static std::shared_ptr<DVACSIConfiguration> createWithServiceName(std::string serviceName);

    // The built-in endpoint: the deployment's ad-server base URL with "/csi",
    // else kDVACSIBuiltInServer.
    static std::string builtInServer();

    // Draws once: reporting is enabled when a uniform draw in 0…999 is below
    // p × 1000 (truncated; negative gives 0). The probability is not kept.
    void setReportingProbability(float probability);

    bool reportingEnabled() const { return reportingEnabled_.load(); }
    void setReportingEnabled(bool enabled) { reportingEnabled_.store(enabled); }
    std::string server() const;
    void setServer(std::string server);
    std::string serviceName() const;
    void setServiceName(std::string serviceName);
    std::int32_t version() const { return version_.load(); }
    void setVersion(std::int32_t version) { version_.store(version); }

    // "DovadeCsi/1.0 (<device>; U; CPU <system> <version_with_underscores>;
    // <locale-with-hyphens>) <bundle name>/<bundle version>", built on first use.
    const std::string& userAgent() const;
    // "Simulator" on the simulator; else the hardware identifier with "/"
    // before its first digit and "." for every ","; "Unknown" when unreadable.
    static std::string deviceVersionString();

    std::string className() const override { return "DVACSIConfiguration"; }

private:
    explicit DVACSIConfiguration(std::string serviceName);

    mutable platform::Mutex mutex_;  // guards the strings
    std::string serviceName_ GUARDED_BY(mutex_);
    std::string server_ GUARDED_BY(mutex_);
    std::atomic<std::int32_t> version_{kDVACSIVersion};
    std::atomic<bool> reportingEnabled_{true};
    mutable std::once_flag userAgentOnce_;
    mutable std::string userAgent_;
};
