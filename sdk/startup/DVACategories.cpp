/*
 * Feeds the platform's class registry from one table of class descriptions and holds references
 * that make the linker keep the modules behind them. The table is built on first use and read by
 * both registerClasses and registeredClassNames, so the registered classes and the reported names
 * agree in content and order. DVASDKStartAtLoad calls registerClasses before main, ahead of the
 * other load steps; the same pass gives the slots their mediation maker and the ad loader its
 * banner type. The shared state sits in function-local statics, which are set up safely even when
 * several threads arrive first together.
 */
#include "sdk/startup/DVACategories.h"

#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVADynamicHeightSearchRequest.h"
#include "sdk/ad/DVAGestureIdUtil.h"
#include "sdk/ad/DVAGestureRecognizer.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/ad/DVASearchRequest.h"
#include "sdk/ad/ZAZRequest.h"
#include "sdk/adapters/DVAMAdURLAdapter.h"
#include "sdk/adapters/DVAMAdapterCustomEvents.h"
#include "sdk/adapters/DVAMAdapterDovadeZiZadAds.h"
#include "sdk/adapters/DVAMAdapterHTML.h"
#include "sdk/adapters/DVAMAdapterSafariViewControllerInterstitial.h"
#include "sdk/formats/ZAZBannerView.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVAStatisticDictionary.h"
#include "sdk/mediation/DVAMAdManager.h"
#include "sdk/native/DVANativeAppInstallAdView.h"
#include "sdk/native/DVANativeContentAdView.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/request/DVASlot.h"
#include "sdk/startup/DVAMobileAds.h"
#include "sdk/telemetry/DVAStatisticsCore.h"
#include "sdk/values/DVACustomEventExtras.h"
#include "sdk/values/DVAExtras.h"

#include <memory>
#include <mutex>

namespace {

// The SDK's classes that are found by name, in one place. A module that
// joins the SDK with a class looked up by name adds its line here.
const std::vector<platform::ClassInfo>& classTable() {
    // A local static rather than a namespace-scope one: registerClasses is reached from a static
    // initialiser in another source file, which may run before this file's own globals are
    // constructed. Building the table creates none of the listed objects, since each factory is a
    // lambda that runs only when called. Entries with nullptr have no factory, as with
    // DVAMobileAds, whose constructor is private and whose instance comes from sharedInstance.
    // Each entry that lists the DVAMAdNetworkAdapter protocol also lists both "getBannerWithSize:"
    // and "getInterstitial".
    static const std::vector<platform::ClassInfo> table = {
        {"DVAApplication", "NSObject", nullptr, {"DVAStatisticDictionaryDelegate"}, {}},
        {"DVACategories", "NSObject", [] { return platform::ObjectPtr(std::make_shared<DVACategories>()); }, {}, {}},
        {"DVAConfiguration", "NSObject", [] { return platform::ObjectPtr(DVAConfiguration::create()); },
         {"NSCoding", "NSCopying"}, {}},
        {"DVAMobileAds", "NSObject", nullptr, {}, {}},
        {"DVAStatisticDictionary", "NSObject", [] { return platform::ObjectPtr(DVAStatisticDictionary::create()); }, {}, {}},
        {"DVAStatisticsCore", "NSObject", [] { return platform::ObjectPtr(DVAStatisticsCore::create()); }, {}, {}},
        {"DVARequest", "NSObject", [] { return platform::ObjectPtr(DVARequest::request()); }, {"NSCopying"}, {}},
        {"ZAZRequest", "DVARequest", [] { return platform::ObjectPtr(ZAZRequest::request()); }, {"NSCopying"}, {}},
        {"DVASearchRequest", "DVARequest", [] { return platform::ObjectPtr(DVASearchRequest::request()); },
         {"NSCopying"}, {}},
        {"DVADynamicHeightSearchRequest", "DVARequest",
         [] { return platform::ObjectPtr(DVADynamicHeightSearchRequest::request()); }, {"NSCopying"}, {}},
        {"DVAExtras", "NSObject", [] { return platform::ObjectPtr(DVAExtras::create()); },
         {"DVAAdNetworkExtras", "NSCopying"}, {}},
        {"DVAGestureIdUtil", "NSObject", nullptr, {}, {}},
        {"DVAGestureRecognizer", "UIGestureRecognizer",
         [] { return platform::ObjectPtr(std::make_shared<DVAGestureRecognizer>()); }, {}, {}},
        {"DVAMAdapterDovadeZiZadAds", "NSObject",
         [] { return platform::ObjectPtr(DVAMAdapterDovadeZiZadAds::create()); },
         {"DVAMRewardBasedVideoAdNetworkAdapter", "DVAMAdNetworkAdapter"},
         {"getBannerWithSize:", "getInterstitial"}},
        {"DVAMAdapterCustomEvents", "NSObject", [] { return platform::ObjectPtr(DVAMAdapterCustomEvents::create()); },
         {"DVAMAdNetworkAdapter"}, {"getBannerWithSize:", "getInterstitial"}},
        {"DVACustomEventExtras", "NSObject", [] { return platform::ObjectPtr(DVACustomEventExtras::create()); },
         {"DVAAdNetworkExtras", "NSCopying"}, {}},
        {"DVAMAdapterSafariViewControllerInterstitial", "NSObject",
         [] { return platform::ObjectPtr(DVAMAdapterSafariViewControllerInterstitial::create()); },
         {"DVAMAdNetworkAdapter", "SFSafariViewControllerDelegate"}, {"getBannerWithSize:", "getInterstitial"}},
        {"DVAMAdURLAdapter", "NSObject", [] { return platform::ObjectPtr(DVAMAdURLAdapter::create()); },
         {"DVAMAdNetworkAdapter", "DVASDKCoreControllerDelegate"}, {"getBannerWithSize:", "getInterstitial"}},
        {"DVAMAdapterHTML", "NSObject", [] { return platform::ObjectPtr(DVAMAdapterHTML::create()); },
         {"DVAMAdNetworkAdapter", "DVAMWebViewRenderedCheckerDelegate", "UIWebViewDelegate"},
         {"getBannerWithSize:", "getInterstitial"}},
        {"DVANativeAppInstallAdView", "UIView", [] { return platform::ObjectPtr(DVANativeAppInstallAdView::create()); },
         {}, {}},
        {"DVANativeContentAdView", "UIView", [] { return platform::ObjectPtr(DVANativeContentAdView::create()); }, {},
         {}},
    };
    return table;
}

} // namespace

// Defined here and not inline in the header: an inline body would leave the caller,
// DVALinkCategories, with no reference to this object file. That caller ignores the returned text.
const char* DVACategories::linkedClass() { return "DVACategories"; }

void DVACategories::registerClasses() {
    static std::once_flag once;
    // A second thread arriving during the first call waits until the whole block is done, so no
    // caller returns with the table half registered. If the block throws, the flag stays unset and
    // the next call starts again from the first entry.
    std::call_once(once, [] {
        for (const platform::ClassInfo& info : classTable()) platform::ClassRegistry::shared().registerClass(info);
        // Every slot's mediation waterfall is a mediation manager.
        DVASlotMediation::setMaker(&DVAMAdManager::createForSlot);
        // The ad manager banner is an ad type of the ad loader too.
        DVARegisterLoadableClass(kDVAAdLoaderTypeBanner, ZAZBannerView::adClass(), [](const DVALoadable& ad) {
            // The pointer form of the cast gives null for another ad type instead of throwing, and
            // accepts classes derived from ZAZBannerView too.
            return dynamic_cast<const ZAZBannerView*>(&ad) != nullptr;
        });
    });
}

void DVACategories::linkCategoriesAndClasses() {
    // Never set: the calls below are compiled, and so link their modules, but never run.
    static volatile bool run = false;
    // The volatile read keeps the compiler from assuming false; with a plain flag it could drop
    // the block, and the references in it.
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
        // The table has no entry for the modules behind these four calls, so the calls are this
        // file's only references to them.
        DVALinkSlotAudioCategory();
        DVALinkSlotInAppPurchaseCategory();
        DVALinkAdViewVideoCategory();
        DVALinkRequestVersionInfoCategory();
        // The slots, ad formats, native ads and mediation are reached
        // through ordinary references, or through their classes' factories
        // in the table above; the custom events' server-parameter key is
        // only named by the publisher's custom events.
        static_cast<void>(*DVACustomEventServerParameterKey);
    }
    // Unlike the block above, this loop does run. Its names come from the table, not from the
    // registry, so it goes through the full list even if registerClasses has not been called.
    for (const std::string& name : registeredClassNames()) platform::ClassRegistry::shared().hasClass(name);
}

const std::vector<std::string>& DVACategories::registeredClassNames() {
    // The lambda runs once, on the first call; later calls return the same list, so a caller may
    // keep the reference.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        // Keeps the table's order: "DVAApplication" lands at index 0, "DVACategories" at 1.
        // Classes without a factory are included.
        for (const platform::ClassInfo& info : classTable()) list.push_back(info.name);
        return list;
    }();
    return names;
}
