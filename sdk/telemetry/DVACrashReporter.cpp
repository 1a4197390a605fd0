/*
 * Turns an uncaught exception into a report URL, stores that URL for retry and pings it, then
 * passes the exception on. Creating the shared instance installs a plain function as the process
 * handler, and that function leads back to the instance. The URL is built from the reason, the
 * stack frames and device and application details; if neither the reason nor a frame symbol points
 * to the SDK, no URL comes out and nothing is stored or sent. Storing and synchronizing come
 * before the ping, since the process is ending.
 */
#include "sdk/telemetry/DVACrashReporter.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVASDKVersion.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/telemetry/DVAExperimentIDs.h"

#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <string_view>

namespace {

constexpr const char* kReportID = "zmob-apps-report-exception";

bool namesSDK(std::string_view text) {
    return text.find("DVA") != std::string_view::npos || text.find("ZAZ") != std::string_view::npos;
}

std::string lastPathComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A symbol as people read it: demangled when it is a C++ name.
std::string readableSymbol(const char* symbol) {
    if (!symbol) return {};
    int status = 0;
    // The demangler allocates its result with malloc, hence the free below, which accepts null. A
    // name that is not a mangled C++ one gives a nonzero status and is returned as it stands.
    char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    std::string text = status == 0 && demangled ? demangled : symbol;
    std::free(demangled);
    return text;
}

// The file name of the image holding this code, or the process name.
std::string ownImageName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownImageName), &info) && info.dli_fname && *info.dli_fname)
        return lastPathComponent(info.dli_fname);
    return program_invocation_short_name;
}

// "value" or the fallback when the value is missing or empty.
platform::Value textOr(const std::optional<std::string>& value, const char* fallback) {
    return value && !value->empty() ? platform::Value(*value) : platform::Value(fallback);
}

std::optional<platform::Data> provisioningProfile() {
    std::optional<std::string> path = platform::Bundle::mainBundle()->pathForResourceOfType("embedded", "mobileprovision");
    if (!path) return std::nullopt;
    return platform::FileManager::defaultManager()->contentsAtPath(*path);
}

void forwardToSharedReporter(const platform::Exception& exception) {
    DVACrashReporter::sharedInstance()->handleUncaughtException(exception);
}

} // namespace

std::shared_ptr<DVACrashReporter> DVACrashReporter::sharedInstance() {
    // The constructor must run once per process: a second run would record forwardToSharedReporter
    // as the previous handler, and passing an exception on would then recurse without end. The
    // pointer is never deleted, so the handler can still use the instance during process exit.
    static auto* instance = new std::shared_ptr<DVACrashReporter>(new DVACrashReporter());
    return *instance;
}

DVACrashReporter::DVACrashReporter() {
    // Read before installing, or the handler saved here would be the reporter's own.
    previousUncaughtExceptionHandler_ = platform::getUncaughtExceptionHandler();
    platform::setUncaughtExceptionHandler(&forwardToSharedReporter);
}

void DVACrashReporter::handleUncaughtException(const platform::Exception& exception) {
    if (reportingEnabled_) reportUncaughtException(exception);
    if (previousUncaughtExceptionHandler_) previousUncaughtExceptionHandler_(exception);
}

void DVACrashReporter::reportUncaughtException(const platform::Exception& exception) {
    platform::URLPtr url = reportURLForException(exception);
    if (!url) return;
    // The process is about to end: the report is in the retry store, and the
    // store on disk, before anything else runs.
    auto pinger = DVAPinger::sharedInstance();
    pinger->storeRetryURLStringRetryGroupKey(url->absoluteString(), kDVACrashReportingRetryGroupKey);
    platform::UserDefaults::standard()->synchronize();
    pinger->pingWithRetryGroupKeyURLRetryURLString(kDVACrashReportingRetryGroupKey, url, url->absoluteString());
}

platform::URLPtr DVACrashReporter::reportURLForException(const platform::Exception& exception) {
    // 1. The reason, redacted unless it names the SDK.
    bool involvesSDK = false;
    std::optional<std::string> reportedReason;
    const std::optional<std::string>& reason = exception.reason();
    // An exception without a reason counts as involving the SDK; its reason is later sent as
    // "unknown".
    if (!reason || namesSDK(*reason)) {
        involvesSDK = true;
        auto addresses = platform::RegularExpression::create("0[xX][a-fA-F0-9]+");
        // "DVASlot at 0x7fA0 gone" becomes "DVASlot at # gone". If the expression cannot be
        // created, the reason stays unset rather than going out with its addresses.
        if (reason && addresses) reportedReason = addresses->replacingMatches(*reason, "#");
    } else {
        reportedReason = "redacted";
    }

    // 2–3. The stack, frame by frame, and the first frame that names the SDK.
    const std::string ownImage = ownImageName();
    std::optional<std::string> firstSDKSymbol;
    std::vector<std::string> frames;
    // Each frame becomes "image,symbol", for example "app,DVASlot::load()" for code in this image,
    // or "missing,unavailable" when the address cannot be resolved.
    for (std::uintptr_t address : exception.callStackReturnAddresses()) {
        std::string symbol = "unavailable";
        std::string image = "missing";
        // A return address may lie just past its function (after a call that
        // does not return): the call itself is one byte before it.
        Dl_info info{};
        if (address > 1 && dladdr(reinterpret_cast<void*>(address - 1), &info)) {
            symbol = readableSymbol(info.dli_sname);
            image = info.dli_fname ? lastPathComponent(info.dli_fname) : std::string();
            if (image == ownImage) image = "app";
            if (image.empty()) image = "missing";
        }
        // The symbol is tested, not the image name, and the first match is kept.
        if (!firstSDKSymbol && namesSDK(symbol)) {
            firstSDKSymbol = symbol;
            involvesSDK = true;
        }
        frames.push_back(image + "," + symbol);
    }
    // 4.
    if (!involvesSDK) return nullptr;

    // 5–7. The parameters, then the experiment ids.
    auto device = DVADevice::sharedInstance();
    auto application = DVAApplication::sharedInstance();
    // A missing value is replaced by a marker text, so the same keys appear in each report;
    // without a provisioning profile "dev-build" is "0".
    platform::Dictionary parameters{
        {"os", textOr(device->systemVersion(), "error")},
        {"appid", textOr(application->mainBundleIdentifier(), "error")},
        {"api", textOr(application->version(), "error")},
        {"js", textOr(DVASDKVersion(), "error")},
        {"device", textOr(device->deviceModel(), "error")},
        {"dev-build", developmentBuildFromProvisioningProfile(provisioningProfile()) ? "1" : "0"},
        {"excn", textOr(exception.name(), "unknown")},
        {"excr", textOr(reportedReason, "unknown")},
        {"exclc", textOr(firstSDKSymbol, ".")},
        {"excst", textOr(stackTextFromFrames(frames), "error")},
        {"id", kReportID},
    };
    platform::URLPtr base = platform::URL::create(dva_adsBaseURLString() + kDVACrashReportPath);
    if (!base) return nullptr;
    platform::URLPtr url = dva_URLByAppendingQueryParameters(base, parameters);
    platform::Value experiments = platform::UserDefaults::standard()->objectForKey(kDVAExperimentIDStringKey);
    if (url && experiments.isString()) url = dva_URLByAppendingQueryParameters(url, {{"eids", experiments}});
    return url;
}

std::optional<std::string> DVACrashReporter::stackTextFromFrames(const std::vector<std::string>& frames) {
    std::string text;
    std::size_t kept = 0;
    for (const std::string& frame : frames) {
        // The 1 is the joining newline. With a limit of 600, frames of 300 and 298 characters make
        // 599 and both stay, while 300 and 299 make 600 and the second is dropped. The loop stops
        // there, so a shorter later frame is not pulled up and the text has no gap.
        const std::size_t length = kept == 0 ? frame.size() : text.size() + 1 + frame.size();
        if (length >= kDVACrashReportStackTextLimit) break;
        if (kept++ > 0) text += '\n';
        text += frame;
    }
    if (kept == 0) return std::nullopt;
    return text;
}

bool DVACrashReporter::developmentBuildFromProvisioningProfile(const std::optional<platform::Data>& profile) {
    if (!profile || profile->empty()) return false;
    const std::string_view bytes(reinterpret_cast<const char*>(profile->data()), profile->size());
    std::size_t position = bytes.find("get-task-allow");
    if (position == std::string_view::npos) return false;
    std::size_t brackets[3];
    // After the name come the key's closing tag, the value element and whatever tag follows, and
    // the three brackets found mark these in turn. A profile cut off before the third gives false.
    for (std::size_t& bracket : brackets) {
        position = bytes.find('<', position + 1);
        if (position == std::string_view::npos) return false;
        bracket = position;
    }
    // The value element sits between the second and the third "<".
    return bytes.substr(brackets[1], brackets[2] - brackets[1]).find("true") != std::string_view::npos;
}
