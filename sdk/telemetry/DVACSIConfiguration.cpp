/*
 * Decides whether, where and under what service name timing reports are sent, and builds the text
 * that identifies the device. A configuration starts enabled with the built-in endpoint;
 * defaultConfiguration then applies the stored user defaults and makes the sampling draw, whose
 * result stays as a flag until it is set again. The strings that can change are copied out under a
 * mutex, while the user agent is built once and then returned by reference.
 */
#include "sdk/telemetry/DVACSIConfiguration.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Random.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/SystemIdentification.h"
#include "platform/ui/Device.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAURLUtilities.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// The sampling threshold: p × 1000 in single precision, truncated toward
// zero into an unsigned 32-bit number (negative or NaN give 0, too large saturates).
std::uint32_t samplingThreshold(float probability) {
    // The default of 0.05 gives 50, so draws 0 to 49 out of 1000 enable reporting. A probability
    // of 0.0005 truncates to 0 and enables none, while 1 gives 1000 and lets every draw pass.
    const float threshold = probability * 1000.0f;
    // Written as a negated test because an ordered comparison with NaN is false, so NaN also ends
    // here instead of reaching the cast.
    if (!(threshold > 0.0f)) return 0;
    // The limit is 2 to the power 32; converting a float that large to a 32-bit integer is
    // undefined.
    if (threshold >= 4294967296.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(threshold);
}

// A main-bundle info value as format text; "(null)" when absent.
std::string infoString(const char* key) {
    const platform::Value& value = platform::Bundle::mainBundle()->objectForInfoDictionaryKey(key);
    return value.isNull() ? "(null)" : value.stringValue();
}

} // namespace

DVACSIConfiguration::DVACSIConfiguration(std::string serviceName)
    : serviceName_(std::move(serviceName)), server_(builtInServer()) {}

std::shared_ptr<DVACSIConfiguration> DVACSIConfiguration::createWithServiceName(std::string serviceName) {
    return std::shared_ptr<DVACSIConfiguration>(new DVACSIConfiguration(std::move(serviceName)));
}

std::shared_ptr<DVACSIConfiguration> DVACSIConfiguration::defaultConfiguration() {
    auto configuration = createWithServiceName(kDVACSIDefaultServiceName);
    auto defaults = platform::UserDefaults::standard();
    if (auto server = defaults->stringForKey(kDVACSIReportingURLKey)) configuration->setServer(*server);
    float probability = kDVACSIDefaultReportingProbability;
    // Presence is tested apart from the value, so a stored 0 switches reporting off and only an
    // absent entry leaves the default.
    if (!defaults->objectForKey(kDVACSIReportingProbabilityKey).isNull())
        probability = static_cast<float>(defaults->doubleForKey(kDVACSIReportingProbabilityKey));
    configuration->setReportingProbability(probability);
    return configuration;
}

std::string DVACSIConfiguration::builtInServer() {
    const std::string base = platform::deploymentSettings().adsBaseURL;
    // The trailing slash goes because kDVACSIPath brings its own leading one.
    return base.empty() ? kDVACSIBuiltInServer : dva_stripTrailingSlash(base) + kDVACSIPath;
}

void DVACSIConfiguration::setReportingProbability(float probability) {
    const std::uint32_t draw = platform::Random::uniform(1000);
    setReportingEnabled(draw < samplingThreshold(probability));
}

std::string DVACSIConfiguration::server() const {
    platform::MutexLocker lock(mutex_);
    return server_;
}

void DVACSIConfiguration::setServer(std::string server) {
    platform::MutexLocker lock(mutex_);
    server_ = std::move(server);
}

std::string DVACSIConfiguration::serviceName() const {
    platform::MutexLocker lock(mutex_);
    return serviceName_;
}

void DVACSIConfiguration::setServiceName(std::string serviceName) {
    platform::MutexLocker lock(mutex_);
    serviceName_ = std::move(serviceName);
}

const std::string& DVACSIConfiguration::userAgent() const {
    // Later calls read the string without a lock, which holds because nothing writes it after this
    // block.
    std::call_once(userAgentOnce_, [this] {
        auto device = platform::Device::currentDevice();
        std::string systemVersion = device->systemVersion();
        std::replace(systemVersion.begin(), systemVersion.end(), '.', '_');
        std::string locale = platform::Locale::current().identifier();
        std::replace(locale.begin(), locale.end(), '_', '-');
        userAgent_ = "DovadeCsi/1.0 (" + deviceVersionString() + "; U; CPU " + device->systemName() + " " +
                     systemVersion + "; " + locale + ") " + infoString("CFBundleName") + "/" +
                     infoString("CFBundleVersion");
    });
    return userAgent_;
}

std::string DVACSIConfiguration::deviceVersionString() {
    if (DVADevice::sharedInstance()->isSimulator()) return "Simulator";
    std::string machine = platform::SystemIdentification::machine();
    if (machine.empty()) return "Unknown";
    // For example iPhone14,2 becomes iPhone/14,2 here and iPhone/14.2 once the commas are
    // replaced. An identifier without a digit gets no slash.
    auto digit = std::find_if(machine.begin(), machine.end(), [](unsigned char c) { return std::isdigit(c); });
    if (digit != machine.end()) machine.insert(digit, '/');
    std::replace(machine.begin(), machine.end(), ',', '.');
    return machine;
}
