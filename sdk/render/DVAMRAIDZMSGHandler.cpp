/*
 * Carries the MRAID messages of an ad page to the objects that act on them: the shared opener, its
 * slot, or the full-screen controller. Dispatch runs in two stages: the outer table picks a
 * handler by message name, and for "mraid" the inner table picks one by the parameter "a", handing
 * on the same dictionary. The handlers keep no state of their own beyond opener_, which may be
 * null, so each path tests it first.
 */
#include "sdk/render/DVAMRAIDZMSGHandler.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVAMRAIDResizeProperties.h"
#include "sdk/render/DVAOpener.h"

#include <cmath>

namespace {
constexpr const char* kInvalidResizePropertiesMessage = "Received invalid resize properties (null)";
} // namespace

const DVAZMSGActionTable* DVAMRAIDZMSGHandler::actionBlockDictionary() const {
    // Built once and shared by all handlers, which works because the entries hold member functions
    // and receive the handler as an argument. The returned pointer stays valid for the life of the
    // process.
    static const DVAZMSGActionTable table{
        {"mraid", action(&DVAMRAIDZMSGHandler::adViewDidReceiveMRAIDNotification)},
        {"mraidLoaded", action(&DVAMRAIDZMSGHandler::adViewDidReceiveMRAIDLoadNotification)},
    };
    return &table;
}

const DVAZMSGActionTable& DVAMRAIDZMSGHandler::subActionBlockDictionary() {
    static const DVAZMSGActionTable table{
        {"resize", action(&DVAMRAIDZMSGHandler::adViewActionResize)},
        {"storePicture", action(&DVAMRAIDZMSGHandler::adViewActionStorePicture)},
        {"createCalendarEvent", action(&DVAMRAIDZMSGHandler::adViewActionCreateCalendarEvent)},
        {"setOrientationProperties", action(&DVAMRAIDZMSGHandler::adViewActionSetOrientationProperties)},
    };
    return table;
}

void DVAMRAIDZMSGHandler::adViewDidReceiveMRAIDNotification(const DVAAdViewPtr& adView,
                                                           const platform::Dictionary& parameters) {
    platform::assertIsMainThread();
    const platform::Value* name = parameters.find("a");
    if (!name || !name->isString()) return;
    const auto& table = subActionBlockDictionary();
    auto found = table.find(name->stringValue());
    if (found != table.end()) found->second(*this, adView, parameters);
}

void DVAMRAIDZMSGHandler::adViewDidReceiveMRAIDLoadNotification(const DVAAdViewPtr& adView,
                                                               const platform::Dictionary&) {
    platform::assertIsMainThread();
    auto slot = opener_ ? opener_->slot() : nullptr;
    // The explicit test of adView matters: without it a null view would match a slot that has no
    // view. A late message from a view the slot has since replaced is dropped here.
    if (!slot || !adView || slot->adView() != adView) return;
    slot->MRAIDAdDidLoad();
}

void DVAMRAIDZMSGHandler::adViewActionResize(const DVAAdViewPtr& adView, const platform::Dictionary& parameters) {
    // Each resize counts in the page's budget: a storm of them is stopped.
    if (adView && !adView->admitPageActivity(DVAAdPageActivity::MRAIDRequest)) return;
    if (!opener_) return;
    // The factory checks that the keys are present, not that their numbers make sense;
    // hasUsableValues is the separate test for that.
    auto properties = DVAMRAIDResizeProperties::MRAIDResizePropertiesWithDictionary(parameters);
    // A request that lacks one of its values is refused here rather than
    // resized to nothing.
    if (!properties) {
        opener_->reportMRAIDErrorAction(kInvalidResizePropertiesMessage, "resize");
        return;
    }
    opener_->openWebAppWithResizeProperties(properties);
}

void DVAMRAIDZMSGHandler::adViewActionStorePicture(const DVAAdViewPtr&, const platform::Dictionary&) {
    if (opener_) opener_->openPromptToStorePictureAtURL(nullptr);
}

void DVAMRAIDZMSGHandler::adViewActionCreateCalendarEvent(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    if (opener_) opener_->openCalendarWithDictionary(parameters);
}

unsigned DVAMRAIDZMSGHandler::orientationMaskForProperties(bool allowOrientationChange,
                                                          std::string_view forceOrientation, unsigned adOrientations,
                                                          unsigned current) {
    // Permission to change beats the forced word: allowed with "portrait" still gives all four
    // orientations. With change refused and "none", a portrait-only ad keeps its own mask, while
    // an ad with mask 0 gets `current`.
    if (allowOrientationChange) return platform::InterfaceOrientationMaskAll;
    if (forceOrientation == "none") {
        if (adOrientations == 0 || DVAOrientationMaskSupportsPortraitAndLandscape(adOrientations)) return current;
        return adOrientations;
    }
    return DVAOrientationMaskFromString(forceOrientation);
}

void DVAMRAIDZMSGHandler::adViewActionSetOrientationProperties(const DVAAdViewPtr&,
                                                              const platform::Dictionary& parameters) {
    // One cast covers both a missing opener and a controller of another kind. Past the return
    // below, opener_ is known to be non-null, so the error path uses it without a second test.
    auto controller = std::dynamic_pointer_cast<DVAAdAppViewController>(opener_ ? opener_->viewController() : nullptr);
    if (!controller) return;
    const platform::Value* allow = parameters.find("allowOrientationChange");
    const platform::Value* force = parameters.find("forceOrientation");
    // Both values must arrive as strings; a real boolean for "allowOrientationChange" is refused
    // like a missing one, and the orientations stay as they were.
    if (!allow || !force || !allow->isString() || !force->isString()) {
        if (auto slot = opener_->slot())
            slot->handleErrorAction(kDVAMRAIDInvalidOrientationPropertiesMessage, "setOrientationProperties");
        return;
    }
    const unsigned current =
        DVAOrientationMaskFromOrientation(platform::Application::sharedApplication()->statusBarOrientation());
    const unsigned mask =
        orientationMaskForProperties(allow->boolValue(), force->stringValue(), controller->adOrientations(), current);
    const platform::Value* duration = parameters.find("animationDuration");
    double seconds = duration ? duration->doubleValue() : 0;
    // A missing, negative, infinite or NaN duration becomes 0, so -0.5 means no animation time.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    controller->setAdOrientationsOverridesLockedOrientation(true);
    // An unlisted word yields mask 0, which DVAModalOverlayPresenter::setNeedsUpdateOrientation
    // treats as nothing to enforce.
    controller->setAdOrientations(mask);
    controller->setOrientationUpdateAnimationDuration(seconds);
}
