#include "sdk/foundation/DVACategories.h"

#include "platform/runtime/ClassRegistry.h"

#include <memory>

namespace {

platform::ClassRegistration registration{
    {"DVACategories", "NSObject", [] { return platform::ObjectPtr(std::make_shared<DVACategories>()); }, {}, {}}};

} // namespace

const char* DVACategories::linkedClass() { return "DVACategories"; }

void DVACategories::linkCategoriesAndClasses() {
    // Modules, one line each.
    DVAMobileAdsLinkAnchor();
    DVAStatisticDictionaryLinkAnchor();
    DVAStatisticsCoreLinkAnchor();
    // PLACEHOLDER: the anchors of the ad formats, slots, native ads, mediation
    // and request modules join here as those modules land, with the custom
    // events' server-parameter key constant.

    // Classes found only by name.
    // PLACEHOLDER: "DVAMAdapterCustomEvents", "DVAMAdapterHTML", "DVAMAdURLAdapter",
    // "DVANativeAppInstallAdView" and "DVANativeContentAdView" join
    // registeredClassNames() with their modules.
    for (const std::string& name : registeredClassNames()) platform::ClassRegistry::shared().hasClass(name);
}

const std::vector<std::string>& DVACategories::registeredClassNames() {
    static const std::vector<std::string> names = {
        "DVAApplication", "DVACategories", "DVAMobileAds", "DVAStatisticDictionary", "DVAStatisticsCore",
    };
    return names;
}
