// The `kestrane` program: runs the app on the simulated phone and plays a
// scenario of user actions on it (see `kestrane --help`).
#include "adserver/lib/AdServer.h"
#include "app/AppDriver.h"
#include "app/KestraneAppDelegate.h"
#include "app/ProgramOptions.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/CaptureDevice.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/services/LanguagePreferences.h"
#include "platform/services/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

using namespace platform;

namespace {

void configureDevice(const ProgramOptions& o) {
    if (!o.osVersion.empty()) Device::currentDevice()->setSystemVersion(o.osVersion);
    if (o.screenWidth > 0) Screen::mainScreen()->setPortraitSize({o.screenWidth, o.screenHeight});
    if (o.noFrontCamera) CaptureDevice::setCameraPresent(CaptureDevicePosition::Front, false);
    if (o.noRearCamera) CaptureDevice::setCameraPresent(CaptureDevicePosition::Back, false);
    for (const auto& camera : CaptureDevice::devicesWithMediaType(kMediaTypeVideo)) {
        if (o.noTorch) camera->setTorchPresent(false);
        if (o.cameraFails) camera->setCanOpen(false);
        if (o.torchLockFails) camera->setLockFails(true);
    }
    if (o.noQuickActions) ClassRegistry::shared().removeClass(kShortcutItemClassName);
    if (!o.adServer.empty()) setenv(kAdsBaseURLEnvironmentVariable, o.adServer.c_str(), 1);
    if (!o.trustCert.empty()) setenv(kTrustedCertificatesEnvironmentVariable, o.trustCert.c_str(), 1);
    // The system shows the user's languages to every app it starts.
    LanguagePreferences::publish();
}

// Set while the ad server in use is the one this program embeds, so that a
// relaunch (which re-executes the program) starts its own again.
constexpr const char* kEmbeddedAdServerVariable = "KESTRANE_EMBEDDED_AD_SERVER";

// With no ad server named (flag or environment), the reference server runs
// inside the program and the deployment settings point at it.
std::unique_ptr<adserver::AdServer> startEmbeddedAdServer() {
    const char* named = std::getenv(kAdsBaseURLEnvironmentVariable);
    if (named && *named && !std::getenv(kEmbeddedAdServerVariable)) return nullptr;
    Error error;
    auto server = adserver::AdServer::start({}, &error);
    if (!server) {
        std::cerr << "kestrane: the embedded ad server could not start: " << error.localizedDescription() << "\n";
        return nullptr;
    }
    setenv(kAdsBaseURLEnvironmentVariable, server->baseURL().c_str(), 1);
    setenv(kTrustedCertificatesEnvironmentVariable, server->certificatePath().c_str(), 1);
    setenv(kEmbeddedAdServerVariable, "1", 1);
    return server;
}

std::string describeDevice() {
    std::ostringstream text;
    const auto screen = Screen::mainScreen()->bounds().size;
    text << "phone: OS " << Device::currentDevice()->systemVersion() << ", screen " << screen.width << "\u00d7"
         << screen.height << " pt, cameras:";
    const auto cameras = CaptureDevice::devicesWithMediaType(kMediaTypeVideo);
    if (cameras.empty()) text << " none";
    for (const auto& camera : cameras) {
        text << " " << (camera->position() == CaptureDevicePosition::Front ? "front" : "rear");
        if (camera->hasTorch()) text << " (torch)";
    }
    return text.str();
}

// The tracking URLs the embedded server was pinged at since the previous call.
AppDriver::PingSource pingSource(const adserver::AdServer& server) {
    auto seen = std::make_shared<std::size_t>(0);
    return [&server, seen] {
        static const char* const sinks[] = {"/imp", "/clk", "/click", "/ping", "/csi", "/nofill", "/ad/conversion"};
        std::vector<std::string> lines;
        const auto hits = server.hits();
        for (; *seen < hits.size(); ++*seen) {
            const auto& hit = hits[*seen];
            bool tracking = false;
            for (const char* sink : sinks) tracking = tracking || hit.path == sink || hit.path.rfind(std::string(sink) + "/", 0) == 0;
            if (!tracking) continue;
            // A conversion ping is shown whole: its price and product come last.
            const bool whole = hit.path.rfind("/ad/conversion", 0) == 0;
            std::string query = !whole && hit.query.size() > 80 ? hit.query.substr(0, 77) + "..." : hit.query;
            lines.push_back(hit.path + (query.empty() ? "" : "?" + query) + " (" + std::to_string(hit.status) + ")");
        }
        return lines;
    };
}

ApplicationShortcutItemPtr launchShortcut(const std::string& keys) {
    return std::make_shared<ApplicationShortcutItem>("org.kestrane.app." + keys, keys, AppDriver::shortcutUserInfo(keys));
}

} // namespace

int main(int argc, char** argv) {
    ProgramOptions options;
    std::string error;
    if (!parseProgramOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "kestrane: " << error << "\n\n" << programUsage();
        return 2;
    }
    if (options.help) {
        std::cout << programUsage();
        return 0;
    }
    std::vector<std::string> steps = AppDriver::defaultTour();
    if (!options.scriptPath.empty() && !AppDriver::loadScript(options.scriptPath, steps, error)) {
        std::cerr << "kestrane: " << error << "\n";
        return 2;
    }
    AppContainer::setRootDirectory(options.container.empty() ? KESTRANE_DEFAULT_CONTAINER : options.container);
    configureDevice(options);
    const auto adServer = startEmbeddedAdServer();
    Log::setEchoToStandardError(options.verbose);

    auto driver = std::make_shared<AppDriver>(options, std::cout);
    driver->setSteps(steps);
    if (adServer) driver->setPingSource(pingSource(*adServer));
    // The process ends without destructors (at the end and at a relaunch):
    // the embedded server's certificate file, outside the container, is
    // removed by hand.
    const auto removeCertificateFile = [&adServer] {
        if (adServer) std::remove(adServer->certificatePath().c_str());
    };
    driver->setBeforeRelaunch(removeCertificateFile);
    if (options.resumeAt < 0) {
        std::cout << describeDevice() << "\n"
                  << "container: " << AppContainer::rootDirectory() << "\n"
                  << "ad server: " << deploymentSettings().adsBaseURL << (adServer ? " (embedded)" : "") << "\n";
    }

    Dictionary launchOptions;
    if (!options.launchShortcut.empty())
        launchOptions.set(kApplicationLaunchOptionsShortcutItemKey, Value(launchShortcut(options.launchShortcut)));
    // The driver starts once the launch has run, on the main run loop.
    DispatchQueue::main()->async([driver] {
        driver->start([] { Application::sharedApplication()->terminate(); });
    });
    const int result = applicationMain(argc, argv, [] { return KestraneAppDelegate::create(); }, launchOptions);
    // The web engine holds drawing caches to the very end, so the process
    // leaves without the exit-time clean-up of those caches; the settings
    // are written first.
    UserDefaults::standard()->synchronize();
    std::cout.flush();
    std::fflush(nullptr);
    // Problems the tour reported, before a relaunch too, make the run fail.
    const bool troubled = driver->problemCount() + options.earlierProblems > 0;
    removeCertificateFile();
    std::_Exit(result != 0 ? result : troubled ? 1 : 0);
}
