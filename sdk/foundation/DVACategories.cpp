#include "sdk/foundation/DVACategories.h"

#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVAMobileAds.h"
#include "sdk/request/DVADynamicHeightSearchRequest.h"
#include "sdk/request/DVAExtras.h"
#include "sdk/request/DVAGestureIdUtil.h"
#include "sdk/request/DVAGestureRecognizer.h"
#include "sdk/request/DVARequest.h"
#include "sdk/request/DVASearchRequest.h"
#include "sdk/request/ZAZRequest.h"
#include "sdk/telemetry/DVAStatisticDictionary.h"
#include "sdk/telemetry/DVAStatisticsCore.h"

#include <memory>

namespace {

platform::ClassRegistration registration{
    {"DVACategories", "NSObject", [] { return platform::ObjectPtr(std::make_shared<DVACategories>()); }, {}, {}}};

} // namespace

const char* DVACategories::linkedClass() { return "DVACategories"; }

void DVACategories::linkCategoriesAndClasses() {
    // Never set: the calls below are compiled, and so link their modules, but never run.
    static volatile bool run = false;
    if (run) {
        // One line per module.
        DVAConfiguration::create();
        DVAMobileAds::sharedInstance();
        DVAStatisticDictionary::create();
        DVAStatisticsCore::create();
        DVARequest::request();
        ZAZRequestLinkAnchor();
        DVASearchRequestLinkAnchor();
        DVADynamicHeightSearchRequestLinkAnchor();
        DVAExtras::create();
        DVAGestureIdUtil::sharedInstance();
        std::make_shared<DVAGestureRecognizer>();
        // PLACEHOLDER: the slots, ad formats, native ads and mediation join
        // here as they land, with the custom events' server-parameter key
        // constant ("parameter").
    }
    // PLACEHOLDER: "DVAMAdapterCustomEvents", "DVAMAdapterHTML", "DVAMAdURLAdapter",
    // "DVANativeAppInstallAdView" and "DVANativeContentAdView" join registeredClassNames() with their modules.
    for (const std::string& name : registeredClassNames()) platform::ClassRegistry::shared().hasClass(name);
}

const std::vector<std::string>& DVACategories::registeredClassNames() {
    static const std::vector<std::string> names = {
        "DVAApplication", "DVACategories",       "DVAConfiguration",   "DVAMobileAds",
        "DVAStatisticDictionary", "DVAStatisticsCore", "DVARequest",   "ZAZRequest",
        "DVASearchRequest", "DVADynamicHeightSearchRequest", "DVAExtras", "DVAGestureIdUtil",
        "DVAGestureRecognizer",
    };
    return names;
}
