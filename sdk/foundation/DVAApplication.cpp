#include "sdk/foundation/DVAApplication.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

#include <filesystem>

std::shared_ptr<DVAApplication> DVAApplication::sharedInstance() {
    static std::shared_ptr<DVAApplication> instance(new DVAApplication());
    return instance;
}

DVAApplication::DVAApplication() {
    auto bundle = platform::Bundle::mainBundle();
    const platform::Value& version = bundle->objectForInfoDictionaryKey("CFBundleVersion");
    version_ = version.isString() ? *version.asString() : std::string();
    mainBundleIdentifier_ = bundle->bundleIdentifier();
}

std::optional<std::string> DVAApplication::iTunesMetadataPath() {
    const std::string documents = platform::AppContainer::documentsDirectory();
    if (documents.empty()) return std::nullopt;
    return (std::filesystem::path(documents) / ".." / kDVAiTunesMetadataFileName).lexically_normal().string();
}

platform::Dictionary DVAApplication::iTunesMetadata() {
    std::call_once(metadataOnce_, [this] {
        auto path = iTunesMetadataPath();
        if (!path) return;
        auto data = platform::FileManager::defaultManager()->contentsAtPath(*path);
        if (!data) return;
        auto value = platform::plistParse(*data);
        if (value && value->isDictionary()) iTunesMetadata_ = *value->asDictionary();
    });
    return iTunesMetadata_;
}

std::shared_ptr<platform::Window> DVAApplication::placeholderWindow() {
    if (!placeholderWindow_) placeholderWindow_ = std::make_shared<platform::Window>();
    return placeholderWindow_;
}

std::shared_ptr<platform::Window> DVAApplication::mainWindow() const {
    auto application = platform::Application::sharedApplication();
    if (auto key = application->keyWindow()) return key;
    if (auto delegate = application->delegate()) return delegate->window();
    return nullptr;
}

bool DVAApplication::isSplitScreenEnabled() const {
    return platform::UserDefaults::standard()->objectForKey(kDVAApplicationSupportsSplitScreenKey).boolValue();
}

unsigned DVAApplication::mainWindowSupportedInterfaceOrientations() const {
    return DVAApplicationSupportedInterfaceOrientationsForWindow(mainWindow());
}

unsigned DVAApplicationSupportedInterfaceOrientationsForWindow(const std::shared_ptr<platform::Window>&) {
    using namespace platform;
    const bool pad = Device::currentDevice()->userInterfaceIdiom() == UserInterfaceIdiom::Pad;
    auto bundle = Bundle::mainBundle();
    const Value* declared = nullptr;
    if (pad) declared = bundle->infoDictionary().find("UISupportedInterfaceOrientations~ipad");
    if (!declared) declared = bundle->infoDictionary().find("UISupportedInterfaceOrientations");
    if (!declared || !declared->isArray())
        return pad ? InterfaceOrientationMaskAll : InterfaceOrientationMaskAllButUpsideDown;
    unsigned mask = 0;
    for (const Value& name : *declared->asArray()) {
        const std::string text = name.stringValue();
        if (text == "UIInterfaceOrientationPortrait") mask |= InterfaceOrientationMaskPortrait;
        else if (text == "UIInterfaceOrientationPortraitUpsideDown") mask |= InterfaceOrientationMaskPortraitUpsideDown;
        else if (text == "UIInterfaceOrientationLandscapeRight") mask |= InterfaceOrientationMaskLandscapeRight;
        else if (text == "UIInterfaceOrientationLandscapeLeft") mask |= InterfaceOrientationMaskLandscapeLeft;
    }
    return mask;
}
