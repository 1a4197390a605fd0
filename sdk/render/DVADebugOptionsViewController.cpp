/*
 * Runs a debug menu made of alerts. Loading the view reads the feature switches and the linking
 * address from user defaults, then shows either the full menu or only the ad's information. A
 * choice leads to another alert, to a status request or to the device-linking page, and the status
 * answer, handled on the main queue, decides between a result alert and linking. Flows end in
 * finishedDebugFlow, which sets finished_ once; status alerts and linking check that flag, so an
 * answer arriving after the close shows nothing. The bad-ad report is a free function that needs
 * no controller.
 */
#include "sdk/render/DVADebugOptionsViewController.h"

#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/ui/Color.h"
#include "platform/ui/Pasteboard.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVASafariViewControllerSupport.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/foundation/DVAViewAdditions.h"
#include "sdk/net/DVANSURLRequestUtilities.h"
#include "sdk/render/DVAImages.h"

#include <cmath>

namespace {

constexpr const char* kFeatureNotEnabledTitle = "Feature Not Enabled";
constexpr const char* kTroubleshootingLinkedTitle = "The device is successfully linked for troubleshooting.";
constexpr const char* kCreativePreviewLinkedTitle = "The device is successfully linked for creative preview.";
constexpr const char* kNoCreativeTitle = "There was no creative pushed from ZAZ to the device.";
constexpr const char* kSystemErrorTitle =
    "In-app preview failed to load because of a system error. Please try again later.";

// Options menu buttons (the cancel button "Dismiss" is 0).
enum OptionsButton : long { OptionsDismiss = 0, OptionsAdInformation = 1, OptionsCreativePreview = 2,
                            OptionsTroubleshooting = 3 };
// Ad information buttons (the cancel button "OK" is 0).
enum InformationButton : long { InformationOK = 0, InformationCopy = 1, InformationReport = 2 };

std::shared_ptr<platform::UserDefaults> defaults() { return platform::UserDefaults::standard(); }

// The stored value when it is a string (numbers and other values do not count).
std::optional<std::string> storedString(const char* key) {
    const platform::Value value = defaults()->objectForKey(key);
    // asString points into the local value, so the text is copied out before that value goes away.
    if (const std::string* text = value.asString()) return *text;
    return std::nullopt;
}

// The decoded JSON body of a 2xx answer; nullopt for another status or a body that does not decode.
std::optional<platform::Value> decodedBody(const platform::HTTPURLResponse& response,
                                           const std::optional<platform::Data>& data) {
    if (response.statusCode() < 200 || response.statusCode() > 299) return std::nullopt;
    // Missing data goes to the decoder as empty text. The error's details are dropped, so callers
    // cannot tell a bad status from a body that did not decode.
    const std::string text = data ? std::string(data->begin(), data->end()) : std::string();
    platform::Error error;
    return dva_decodedJSONObjectError(text, &error);
}

// The preview token of an answer: its text, or a number's digits. A null, an
// empty text or a collection names no creative: the answer has no token.
std::optional<std::string> creativeToken(const platform::Value* value) {
    if (!value) return std::nullopt;
    if (value->isString() && !value->asString()->empty()) return *value->asString();
    // Infinity and NaN are turned away, since their text would not be a usable token.
    if (value->isInteger() || (value->isReal() && std::isfinite(value->doubleValue()))) return value->stringValue();
    return std::nullopt;
}

bool isStringEqual(const platform::Value* value, std::string_view expected) {
    // The type must match too: the JSON string "1" equals "1", but the JSON number 1 does not.
    return value && value->isString() && *value->asString() == expected;
}

} // namespace

std::shared_ptr<DVADebugOptionsViewController> DVADebugOptionsViewController::debugOptionsViewControllerWithAdUnitID(
    std::optional<std::string> adUnitID) {
    return std::shared_ptr<DVADebugOptionsViewController>(new DVADebugOptionsViewController(std::move(adUnitID)));
}

void DVADebugOptionsViewController::viewDidLoad() {
    platform::ViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color::whiteColor());
    closeButton_ = platform::Button::buttonWithType(platform::ButtonType::Custom);
    closeButton_->setImageForState(DVACloseButtonImage(), platform::ControlStateNormal);
    closeButton_->setAccessibilityLabel("Close Debug Options");
    closeButton_->setFrame({30, 30, 25, 25});
    // The controller owns the button and the button owns this action, so a strong capture would be
    // a cycle that keeps both alive.
    std::weak_ptr<DVADebugOptionsViewController> weak = selfController();
    closeButton_->addAction([weak](const platform::ControlPtr&) {
        if (auto controller = weak.lock()) controller->closeButtonPressed();
    }, platform::ControlEventTouchUpInside, this);
    view()->addSubview(closeButton_);

    // Both switches are copied once here; the menu choices test these copies, so a later change in
    // the defaults does not reach a screen already loaded.
    shouldEnableInAppPreview_ = defaults()->boolForKey(kDVAEnableInAppPreviewKey);
    shouldEnableDebugSignal_ = defaults()->boolForKey(kDVAEnableDebugSignalsKey);
    platform::URLPtr linkingURL;
    if (auto text = storedString(kDVADebugDeviceLinkingURLKey)) linkingURL = platform::URL::create(*text);
    // The menu needs at least one switch on and a usable linking address. With preview on but no
    // address stored, for example, only the ad information is shown and debugDeviceLinkingURL_ is
    // not set here.
    if ((shouldEnableInAppPreview_ || shouldEnableDebugSignal_) && linkingURL) {
        debugDeviceLinkingURL_ = linkingURL;
        showDebugOptionsAlertView();
    } else {
        showCreativeInformationAlertView();
    }
}

// ---- Alerts

void DVADebugOptionsViewController::showDebugOptionsAlertView() {
    // The order of the titles fixes the button indexes: "Dismiss" is 0, then "Ad Information" 1,
    // "Creative Preview" 2 and "Troubleshooting" 3. Reordering them means changing OptionsButton
    // as well.
    debugOptionsAlertView_ = platform::AlertView::create("Debug Options", "", selfController(), "Dismiss",
                                                         {"Ad Information", "Creative Preview", "Troubleshooting"});
    debugOptionsAlertView_->show();
}

void DVADebugOptionsViewController::showCreativeInformationAlertView() {
    std::vector<std::string> others;
    // Without debug text there is nothing to copy or report, so only "OK" is offered. These titles
    // must stay in the order of InformationButton.
    if (adDebugDialogString_) others = {"Copy", "Report"};
    creativeInformationAlertView_ = platform::AlertView::create(
        "Debug Ad Information", adDebugDialogString_.value_or("Creative information is not available"),
        selfController(), "OK", std::move(others));
    creativeInformationAlertView_->show();
}

void DVADebugOptionsViewController::alertViewClickedButtonAtIndex(platform::AlertView& alertView, long buttonIndex) {
    // Alerts are told apart by identity, which is why each is kept in a member. A status alert
    // matches neither of the two compared here, so any button on it ends the flow.
    if (&alertView == debugOptionsAlertView_.get()) {
        debugOptionsAlertViewClickedButtonAtIndex(buttonIndex);
    } else if (&alertView == creativeInformationAlertView_.get()) {
        creativeInfoAlertViewClickedButtonAtIndex(buttonIndex);
    } else {
        finishedDebugFlow();
    }
}

void DVADebugOptionsViewController::debugOptionsAlertViewClickedButtonAtIndex(long buttonIndex) {
    switch (buttonIndex) {
    case OptionsDismiss: finishedDebugFlow(); break;
    case OptionsAdInformation: showCreativeInformationAlertView(); break;
    case OptionsCreativePreview: startInAppPreviewLinking(); break;
    case OptionsTroubleshooting: startDebugSignalLinking(); break;
    default: break;
    }
}

void DVADebugOptionsViewController::creativeInfoAlertViewClickedButtonAtIndex(long buttonIndex) {
    // Empty text counts as no text: whichever button was pressed, the flow just ends.
    if (!adDebugDialogString_ || adDebugDialogString_->empty()) {
        finishedDebugFlow();
        return;
    }
    switch (buttonIndex) {
    case InformationOK: finishedDebugFlow(); break;
    case InformationCopy:
        platform::Pasteboard::generalPasteboard()->setString(*adDebugDialogString_);
        finishedDebugFlow();
        break;
    case InformationReport:
        // The report does not depend on this controller, so the screen can close at once without
        // waiting for the answer.
        DVASendBadAdReport(adDebugDialogString_);
        finishedDebugFlow();
        break;
    default: break;
    }
}

void DVADebugOptionsViewController::showFeatureNotEnabledAlertView() { showAlertViewWithTitle(kFeatureNotEnabledTitle); }

void DVADebugOptionsViewController::showSystemErrorAlertView() { showAlertViewWithTitle(kSystemErrorTitle); }

void DVADebugOptionsViewController::showAlertViewWithTitle(const std::string& title) {
    // A closed screen shows nothing more (a status answer that came after the close).
    if (finished_) return;
    statusAlertView_ = platform::AlertView::create(title, "", selfController(), "Dismiss");
    statusAlertView_->show();
}

// ---- Linking

platform::Dictionary DVADebugOptionsViewController::debugDeviceQueryParameters() const {
    // Shared by the status requests and the linking page, so both name the same device and ad
    // slot. A value that is not there leaves its key out instead of sending it empty.
    platform::Dictionary parameters;
    if (auto identifier = defaults()->stringForKey(kDVADebugDeviceIdentifierKey)) {
        parameters.set("linkedDeviceId", *identifier);
    }
    if (adUnitID_) parameters.set("adSlotPath", *adUnitID_);
    return parameters;
}

std::optional<platform::URLRequest> DVADebugOptionsViewController::debugURLRequestForString(
    const std::optional<std::string>& text) const {
    // nullopt stands for an address that was not stored as well as for one that gives no URL;
    // startStatusRequest ends the flow in either case.
    if (!text) return std::nullopt;
    auto url = dva_URLByAppendingQueryParameters(platform::URL::create(*text), debugDeviceQueryParameters());
    if (!url) return std::nullopt;
    return dva_requestForURL(url, std::nullopt, std::nullopt, std::nullopt);
}

void DVADebugOptionsViewController::startDeviceLinking() {
    // Nor does it open the linking page, in the app or outside it.
    if (finished_) return;
    auto url = dva_URLByAppendingQueryParameters(debugDeviceLinkingURL_, debugDeviceQueryParameters());
    if (!url) {
        finishedDebugFlow();
        return;
    }
    // Where the in-app browser can take the address, it is embedded as a child filling this view,
    // and the flow stays open until safariViewControllerDidFinish ends it.
    if (DVASafariViewControllerClass() && DVASafariViewControllerSupportsURL(url)) {
        auto browser = platform::SafariViewController::create(url);
        browser->setDelegate(selfController());
        view()->addSubview(browser->view());
        dva_fillSuperview(browser->view());
        addChildViewController(browser);
        return;
    }
    // A page opened outside the app has no browser delegate to report its end here, so the flow is
    // finished before the address is handed over.
    finishedDebugFlow();
    DVAApplication::sharedInstance()->openURL(url);
}

void DVADebugOptionsViewController::createDeviceIdentifierAndStartDeviceLinking() {
    // Checked before an identifier is stored. Otherwise a device that was never shown the linking
    // page would have one, and the next choice would skip linking and ask for its status.
    if (!debugDeviceLinkingURL_) {
        finishedDebugFlow();
        return;
    }
    // Must be stored before linking starts, because startDeviceLinking reads it back from the
    // defaults to fill in linkedDeviceId.
    defaults()->setObjectForKey(platform::UUID().uuidString(), kDVADebugDeviceIdentifierKey);
    startDeviceLinking();
}

void DVADebugOptionsViewController::startDebugSignalLinking() {
    if (!shouldEnableDebugSignal_) {
        showFeatureNotEnabledAlertView();
        return;
    }
    startStatusRequest(StatusService::DebugSignal);
}

void DVADebugOptionsViewController::startInAppPreviewLinking() {
    if (!shouldEnableInAppPreview_) {
        showFeatureNotEnabledAlertView();
        return;
    }
    startStatusRequest(StatusService::InAppPreview);
}

void DVADebugOptionsViewController::startStatusRequest(StatusService service) {
    // Without a device identifier the device is linked first; its status is
    // asked on a later choice of the feature.
    if (!defaults()->stringForKey(kDVADebugDeviceIdentifierKey)) {
        createDeviceIdentifierAndStartDeviceLinking();
        return;
    }
    const bool debugSignal = service == StatusService::DebugSignal;
    // Each service has its own flag, so a running preview request does not block a troubleshooting
    // one.
    bool& inProgress = debugSignal ? debugSignalStatusFetchInProgress_ : inAppPreviewTokenFetchInProgress_;
    auto request =
        debugURLRequestForString(defaults()->stringForKey(debugSignal ? kDVADebugSignalStatusURLKey : kDVAInAppPreviewStatusURLKey));
    // Choosing a feature whose request is still running closes the screen. The running request is
    // not cancelled: its answer still updates the application's state, but finished_ keeps it from
    // showing an alert or the linking page.
    if (!request || inProgress) {
        finishedDebugFlow();
        return;
    }
    // Set only once the request is certain to be sent. It is cleared in the completion on failure,
    // or first thing in the service's own handler, so every answer allows a new request.
    inProgress = true;
    // The completion holds the controller until the answer has been handled.
    auto self = selfController();
    platform::URLConnection::sendAsynchronousRequest(
        *request, platform::OperationQueue::main(),
        [self, debugSignal](const platform::URLResponsePtr& response, const std::optional<platform::Data>& data,
                            const std::optional<platform::Error>& error) {
            // A response that is not HTTP carries no status code to judge, so it is treated like a
            // failed connection.
            if (error || !std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response)) {
                (debugSignal ? self->debugSignalStatusFetchInProgress_ : self->inAppPreviewTokenFetchInProgress_) = false;
                self->showSystemErrorAlertView();
                return;
            }
            if (debugSignal) self->debugSignalStatusReceivedResponseData(response, data);
            else self->inAppPreviewSignalStatusReceivedResponseData(response, data);
        });
}

void DVADebugOptionsViewController::debugSignalStatusReceivedResponseData(const platform::URLResponsePtr& response,
                                                                           const std::optional<platform::Data>& data) {
    debugSignalStatusFetchInProgress_ = false;
    auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
    std::optional<platform::Value> body = http ? decodedBody(*http, data) : std::nullopt;
    // Points into body, which therefore has to live as long as answer is used.
    const platform::Dictionary* answer = body ? body->asDictionary() : nullptr;
    // A bad status, a body that does not decode and one that is not a dictionary all leave answer
    // null and so count as not linked. Unlike the preview handler, this one then goes on to
    // linking instead of showing the system error.
    const bool linked = answer && isStringEqual(answer->find("debug_mode"), "1");
    // Written for both outcomes, so an answer that says the device is no longer linked also turns
    // debug mode off.
    DVAApplication::sharedInstance()->setDebugModeEnabled(linked);
    if (linked) showAlertViewWithTitle(kTroubleshootingLinkedTitle);
    else startDeviceLinking();
}

void DVADebugOptionsViewController::inAppPreviewSignalStatusReceivedResponseData(
    const platform::URLResponsePtr& response, const std::optional<platform::Data>& data) {
    inAppPreviewTokenFetchInProgress_ = false;
    auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
    std::optional<platform::Value> body = http ? decodedBody(*http, data) : std::nullopt;
    const platform::Dictionary* answer = body ? body->asDictionary() : nullptr;
    if (!answer) {
        showSystemErrorAlertView();
        return;
    }
    // The token is looked at before the status: an answer with both "gct": "abc" and "status": "1"
    // stores "abc" and does not start linking.
    if (auto token = creativeToken(answer->find("gct"))) {
        DVAApplication::sharedInstance()->setInAppPreviewCreativeToken(*token);
        showAlertViewWithTitle(kCreativePreviewLinkedTitle);
    } else if (isStringEqual(answer->find("status"), "1")) {
        // Status "1" leads back to linking, so a token kept from an earlier answer is cleared
        // first.
        DVAApplication::sharedInstance()->setInAppPreviewCreativeToken(std::nullopt);
        startDeviceLinking();
    } else if (isStringEqual(answer->find("status"), "2")) {
        // Status "2" only tells the user; a token stored earlier is left as it is.
        showAlertViewWithTitle(kNoCreativeTitle);
    } else {
        showSystemErrorAlertView();
    }
}

// ---- Finishing

void DVADebugOptionsViewController::finishedDebugFlow() {
    // Dismissed once: the delegate hears of it once.
    if (finished_) return;
    // Set before the dismissal starts, so a second call arriving while it is still under way
    // returns early.
    finished_ = true;
    // Held by the completion so that the controller is still there to pass to its delegate once
    // the dismissal ends.
    auto self = selfController();
    dismissViewControllerAnimatedCompletion(true, [self] {
        if (auto delegate = self->delegate()) delegate->debugOptionsViewControllerDidDismiss(self);
    });
}

bool DVADebugOptionsViewController::safariViewControllerDidFinish(const std::shared_ptr<platform::SafariViewController>&) {
    finishedDebugFlow();
    return true;
}

// ---- Bad-ad report

void DVASendBadAdReport(const std::optional<std::string>& debugText) {
    // A configured address replaces the default one whole, base and path. A stored value that is
    // empty or not a string falls back to the default.
    std::string endpoint = storedString(kDVABadAdReportPathKey).value_or("");
    if (endpoint.empty()) {
        endpoint = dva_adsBaseURLString() + kDVABadAdReportPath;
    }
    auto url = platform::URL::create(endpoint);
    if (!url) return;
    // Without debug text the report still has its "debugHeader" key, holding a default-constructed
    // Value.
    platform::Dictionary report{{"debugHeader", debugText ? platform::Value(*debugText) : platform::Value()}};
    platform::Error error;
    // A report that cannot be written as JSON is sent with an empty body rather than held back.
    const std::string body = dva_JSONStringPretty(report, false, &error).value_or("");
    auto request = dva_requestForURL(url, platform::Data(body.begin(), body.end()), std::nullopt, "application/json");
    if (!request) return;
    // Keeps the request from being answered out of the local cache, in which case the report would
    // not reach the server.
    request->setCachePolicy(platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    // The answer and any failure are ignored: the report is sent once.
    platform::URLConnection::sendAsynchronousRequest(*request, platform::OperationQueue::main(),
                                                     [](const platform::URLResponsePtr&, const std::optional<platform::Data>&,
                                                        const std::optional<platform::Error>&) {});
}
