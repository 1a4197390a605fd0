// DVASlot: MRAID events and device orientation. The slot tells an MRAID
// ad's page about the screen and the usable area ("onScreenInfoChanged",
// page command), the device's features and the SDK's readiness (page
// commands), and — as SDK events that wait for the page — visibility, the
// web view's frame, the ad's default position and the errors of the
// actions the page asked for. While an MRAID ad is loaded the slot follows
// the status-bar orientation and sends the screen info again on each change.
#include "sdk/request/DVASlot.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAGeometryFunctions.h"
#include "sdk/render/DVAAdAppViewController.h"
#include "sdk/render/DVAAdView.h"

namespace {

// Keeps an MRAID page informed of the screen, its position and its visibility. MRAIDAdDidLoad sets
// the slot as the ad's event handler, starts observing orientation, clears the remembered frames
// and sends the first messages; MRAIDAdDidUnload removes the observers. A status-bar change
// travels in two steps: the platform's notification makes didChangeDeviceOrientation post the
// slot's own, and that one's observer sends the screen info. The remembered frames let
// updatePositionFromView stay quiet while nothing has moved.
constexpr const char* kOnScreenInfoChanged = "onScreenInfoChanged";
constexpr const char* kOnDeviceFeaturesReceived = "onDeviceFeaturesReceived";
constexpr const char* kOnReadyEventReceived = "onReadyEventReceived";
constexpr const char* kOnAdVisibilityChanged = "onAdVisibilityChanged";
constexpr const char* kOnSizeChanged = "onSizeChanged";
constexpr const char* kOnDefaultPositionReceived = "onDefaultPositionReceived";
constexpr const char* kOnError = "onError";
constexpr const char* kUnknownErrorMessage = "Unknown error.";
constexpr const char* kUnknownAction = "unknown";

// A function-local static, created on first use and shared by all slots, so an observer set
// through one slot sees the events of the others too.
std::function<void(const std::string&, const platform::Dictionary&)>& MRAIDEventObserver() {
    static std::function<void(const std::string&, const platform::Dictionary&)> observer;
    return observer;
}

} // namespace

void DVASlot::setMRAIDEventObserverForTesting(
    std::function<void(const std::string&, const platform::Dictionary&)> observer) {
    MRAIDEventObserver() = std::move(observer);
}

void DVASlot::sendMRAIDPageCommand(const std::string& name, const platform::Dictionary& parameters) {
    // The observer is told before the view is checked, so it also sees messages that have no ad
    // view to go to.
    if (MRAIDEventObserver()) MRAIDEventObserver()(name, parameters);
    if (adView_) adView_->postJSNotificationUserInfo(name, parameters);
}

void DVASlot::sendMRAIDSDKEvent(const std::string& name, const platform::Dictionary& parameters) {
    if (MRAIDEventObserver()) MRAIDEventObserver()(name, parameters);
    if (adView_) adView_->dispatchSDKEventParameters(name, parameters);
}

void DVASlot::MRAIDAdDidLoad() {
    platform::assertIsMainThread();
    const std::weak_ptr<DVAMRAIDEventHandling> handler = std::static_pointer_cast<DVAMRAIDEventHandling>(selfSlot());
    // Both ads are marked because the page may belong to either. This has to precede the
    // notifications below, since isMRAIDEnabled looks for the handler and screen info is not sent
    // without it.
    if (ad_) ad_->setMRAIDEventHandler(handler);
    if (loadingAd_) loadingAd_->setMRAIDEventHandler(handler);
    // Once per loaded ad: a page that reports its load again must not make
    // every later event arrive twice.
    if (!observesCreativeOrientationChange_) {
        // Weak, because the notification center holds the handler and would otherwise keep the
        // slot alive until it is removed.
        std::weak_ptr<DVASlot> weakSelf = selfSlot();
        addCreativeOrientationChangeObserver(this, [weakSelf] {
            if (auto slot = weakSelf.lock()) slot->notifyOrientationToMRAIDCreative();
        });
        observesCreativeOrientationChange_ = true;
    }
    usableInterfaceFrame_ = platform::Rect::zero();
    // A zero frame differs from that of a view with a real size, so the next
    // updatePositionFromView sends size and position even if they match the previous ad's.
    creativeWebViewFrame_ = platform::Rect::zero();
    creativeAdFrame_ = platform::Rect::zero();
    // After the impression this samples at once: the page hears its position
    // and size (with a screen info first, the usable area being reset above)
    // before the screen info, features and ready below.
    startActiveViewReportingIfEnabled();
    notifyOrientationToMRAIDCreative();
    // Posts an orientation change at once, so the observer above must already be registered to
    // hear it.
    beginListeningToDeviceOrientationChangeEvent();
    notifyDeviceFeatures();
    SDKDidBecomeReady();
}

void DVASlot::MRAIDAdDidUnload() {
    platform::assertIsMainThread();
    endListeningToDeviceOrientationChangeEvent();
}

bool DVASlot::isMRAIDEnabled() const {
    return (loadingAd_ && loadingAd_->MRAIDEventHandler()) || (ad_ && ad_->MRAIDEventHandler());
}

// Gives a value only while the ad view's controller is a DVAAdAppViewController; otherwise
// forcedOrientation is left out of the screen info.
std::optional<std::string> DVASlot::forcedAdOrientation() const {
    auto controller =
        std::dynamic_pointer_cast<DVAAdAppViewController>(adView_ ? adView_->viewController() : nullptr);
    if (!controller) return std::nullopt;
    return DVAOrientationStringFromInterfaceOrientation(controller->forcedAdOrientation());
}

void DVASlot::notifyOrientationToMRAIDCreative() {
    platform::assertIsMainThread();
    if (!isMRAIDEnabled()) return;
    auto device = DVADevice::sharedInstance();
    // Remembered as the area last announced to the page; updatePositionFromView compares against
    // it to decide whether the screen info is out of date.
    usableInterfaceFrame_ = device->standardizedOrientedApplicationFrame();
    const platform::Rect screen = device->standardizedOrientedScreenBounds();
    platform::Dictionary parameters{
        {"width", screen.width()},
        {"height", screen.height()},
        {"maxSizeWidth", usableInterfaceFrame_.width()},
        {"maxSizeHeight", usableInterfaceFrame_.height()},
        {"isOrientationLandscape", static_cast<std::int64_t>(device->orientationLandscape() ? 1 : 0)},
    };
    if (auto forced = forcedAdOrientation()) parameters.set("forcedOrientation", *forced);
    sendMRAIDPageCommand(kOnScreenInfoChanged, parameters);
}

// Only sms and tel depend on the device; the other three answers are fixed.
void DVASlot::notifyDeviceFeatures() {
    auto device = DVADevice::sharedInstance();
    sendMRAIDPageCommand(kOnDeviceFeaturesReceived, platform::Dictionary{
                                                        {"sms", device->canText()},
                                                        {"tel", device->canMakePhoneCalls()},
                                                        {"calendar", false},
                                                        {"storePicture", false},
                                                        {"inlineVideo", true},
                                                    });
}

void DVASlot::SDKDidBecomeReady() {
    sendMRAIDPageCommand(kOnReadyEventReceived, platform::Dictionary{{"js", DVARequest::sdkVersion()}});
}

void DVASlot::updateVisibility(bool visible) {
    platform::assertIsMainThread();
    // Visibility goes out as the string "1" or "0", unlike the numeric isOrientationLandscape.
    sendMRAIDSDKEvent(kOnAdVisibilityChanged, platform::Dictionary{{"visible", std::string(visible ? "1" : "0")}});
}

platform::Dictionary DVASlot::creativePositionDictionaryForActiveViewBounds(const platform::Rect& bounds) {
    // Standardizing removes negative sizes: a rect at x 100 with width -50 is sent as x 50 with
    // width 50.
    const platform::Rect r = bounds.standardized();
    return platform::Dictionary{
        {"width", r.size.width}, {"height", r.size.height}, {"x", r.origin.x}, {"y", r.origin.y}};
}

void DVASlot::updatePositionFromView(const std::shared_ptr<platform::View>& view) {
    platform::assertIsMainThread();
    const platform::Rect usable = DVADevice::sharedInstance()->standardizedOrientedApplicationFrame();
    // The screen info goes first when the usable area has changed, because the positions below are
    // relative to that area.
    if (usable != usableInterfaceFrame_) notifyOrientationToMRAIDCreative();
    auto window = view ? view->window() : nullptr;
    // A view outside a window, or in a window without a screen, has no place on screen, so the
    // last sent frame stands.
    if (window && window->screen()) {
        const platform::Rect inWindow = view->convertRectToView(view->bounds(), nullptr);
        // Makes the frame relative to the usable area: with that area starting at (0, 20), a view
        // at (0, 70) is sent as (0, 50).
        const platform::Rect frame =
            DVARectInInterfaceCoordinates(inWindow).offsetBy(-usable.origin.x, -usable.origin.y);
        if (frame != creativeWebViewFrame_) {
            creativeWebViewFrame_ = frame;
            sendMRAIDSDKEvent(kOnSizeChanged, creativePositionDictionaryForActiveViewBounds(frame));
        }
    }
    auto delegate = slotDelegate();
    const std::optional<platform::Rect> inInterface = delegate ? delegate->frameInInterface() : std::nullopt;
    // A zero frame is treated like a missing one, so the page is not given a default position
    // before the owner has one.
    if (inInterface && *inInterface != platform::Rect::zero()) {
        const platform::Rect position = inInterface->offsetBy(-usable.origin.x, -usable.origin.y);
        if (position != creativeAdFrame_) {
            creativeAdFrame_ = position;
            sendMRAIDSDKEvent(kOnDefaultPositionReceived, creativePositionDictionaryForActiveViewBounds(position));
        }
    }
}

// Empty text is replaced, so the page gets "Unknown error." and "unknown" rather than blank
// fields.
void DVASlot::handleErrorAction(const std::string& message, const std::string& action) {
    platform::assertIsMainThread();
    sendMRAIDSDKEvent(kOnError, platform::Dictionary{{"message", message.empty() ? kUnknownErrorMessage : message},
                                                     {"action", action.empty() ? kUnknownAction : action}});
}

// ---- Device orientation ----

void DVASlot::beginListeningToDeviceOrientationChangeEvent() {
    platform::assertIsMainThread();
    // A second call must not register again, or each status-bar change would be handled twice.
    if (isListeningToDeviceOrientationChangeEvent_) return;
    // Announces the current orientation right away; the observer below only hears of later
    // changes.
    didChangeDeviceOrientation();
    isListeningToDeviceOrientationChangeEvent_ = true;
    std::weak_ptr<DVASlot> weakSelf = selfSlot();
    platform::NotificationCenter::defaultCenter()->addObserver(
        this, [weakSelf](const platform::Notification&) {
        if (auto slot = weakSelf.lock()) slot->didChangeDeviceOrientation();
    }, platform::kApplicationDidChangeStatusBarOrientationNotification);
}

// Each observer is removed only if its flag says it was added, so a repeated call does nothing.
// Clearing the flags lets the next MRAIDAdDidLoad register both again.
void DVASlot::endListeningToDeviceOrientationChangeEvent() {
    platform::assertIsMainThread();
    auto center = platform::NotificationCenter::defaultCenter();
    if (isListeningToDeviceOrientationChangeEvent_) {
        isListeningToDeviceOrientationChangeEvent_ = false;
        center->removeObserver(this, platform::kApplicationDidChangeStatusBarOrientationNotification);
    }
    if (observesCreativeOrientationChange_) {
        observesCreativeOrientationChange_ = false;
        // Must name the same observer and sender as addCreativeOrientationChangeObserver used,
        // here the slot for both.
        center->removeObserver(this, kDVASlotCreativeOrientationChangedNotification, this);
    }
}

// Filters on this slot as sender, so a change posted by another slot does not reach the handler.
// The observer pointer is the key for removing it later.
void DVASlot::addCreativeOrientationChangeObserver(const void* observer, std::function<void()> handler) {
    platform::NotificationCenter::defaultCenter()->addObserver(
        observer, [handler = std::move(handler)](const platform::Notification&) { handler(); },
        kDVASlotCreativeOrientationChangedNotification, this);
}

void DVASlot::didChangeDeviceOrientation() {
    // The slot is passed as sender to match that filter; without it the slot's own observers would
    // not be called.
    platform::NotificationCenter::defaultCenter()->post(kDVASlotCreativeOrientationChangedNotification, selfSlot());
}
