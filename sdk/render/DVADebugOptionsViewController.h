#pragma once
// DVADebugOptionsViewController: the hidden debug screen that a wiggle over an
// ad opens. It drives a chain of alerts: the options menu ("Ad Information",
// "Creative Preview", "Troubleshooting") when the server enabled a linking
// feature and gave a device-linking page, else the ad's debug information at
// once (copy it, or report the ad as bad). Troubleshooting and creative
// preview ask the ad server's status services whether this device is linked
// and, when it is not, open the device-linking page in the in-app browser
// (or outside the app). Every path ends in finishedDebugFlow, which dismisses
// the screen and then tells the delegate.
//
// DVASendBadAdReport posts the ad's debug text to the bad-ad report endpoint.
//
// Main thread only: status requests complete on the main operation queue and
// keep the controller alive until their answer has been handled. An answer
// that comes after the screen was closed still sets the debug mode or the
// preview token, but shows nothing and opens no page.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/services/SafariViewController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>

// Server-delivered settings (standard user defaults).
inline constexpr const char* kDVAEnableInAppPreviewKey = "/dovade/ads/enable_in_app_preview";
inline constexpr const char* kDVAEnableDebugSignalsKey = "/dovade/ads/enable_debug_signals";
inline constexpr const char* kDVADebugDeviceLinkingURLKey = "/dovade/ads/debug_device_linking_url";
inline constexpr const char* kDVADebugSignalStatusURLKey = "/dovade/ads/debug_signal_status_url";
inline constexpr const char* kDVAInAppPreviewStatusURLKey = "/dovade/ads/in_app_preview_status_url";
inline constexpr const char* kDVABadAdReportPathKey = "/dovade/ads/bad_ad_report_path";
// The path of the built-in bad-ad report endpoint on the deployment's ad servers.
inline constexpr const char* kDVABadAdReportPath = "/s/reportAd";

class DVADebugOptionsViewController;

class DVADebugOptionsViewControllerDelegate {
public:
    virtual ~DVADebugOptionsViewControllerDelegate() = default;
    // Sent once the screen has been dismissed; true when implemented.
    virtual bool debugOptionsViewControllerDidDismiss(const std::shared_ptr<DVADebugOptionsViewController>& controller) {
        return false;
    }
};

class DVADebugOptionsViewController : public platform::ViewController,
                                      public platform::AlertViewDelegate,
                                      public platform::SafariViewControllerDelegate {
public:
    // The only way to make the screen: for the ad unit of the wiggled ad (nullopt: unknown).
    static std::shared_ptr<DVADebugOptionsViewController> debugOptionsViewControllerWithAdUnitID(
        std::optional<std::string> adUnitID);

    const std::optional<std::string>& adDebugDialogString() const { return adDebugDialogString_; }
    void setAdDebugDialogString(std::optional<std::string> text) { adDebugDialogString_ = std::move(text); }
    std::shared_ptr<DVADebugOptionsViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVADebugOptionsViewControllerDelegate>& delegate) { delegate_ = delegate; }
    const std::optional<std::string>& adUnitID() const { return adUnitID_; }

    // The close button in the top-left corner ("Close Debug Options"); made with the view.
    const std::shared_ptr<platform::Button>& closeButton() const { return closeButton_; }

    // White background, the close button, then the options menu or the ad information.
    void viewDidLoad() override;
    // Dismisses the screen with animation, then tells the delegate.
    void finishedDebugFlow();
    void closeButtonPressed() { finishedDebugFlow(); }

    // Alert and in-app browser callbacks.
    void alertViewClickedButtonAtIndex(platform::AlertView& alertView, long buttonIndex) override;
    bool safariViewControllerDidFinish(const std::shared_ptr<platform::SafariViewController>& controller) override;

    std::string className() const override { return "DVADebugOptionsViewController"; }

private:
    explicit DVADebugOptionsViewController(std::optional<std::string> adUnitID) : adUnitID_(std::move(adUnitID)) {}
    std::shared_ptr<DVADebugOptionsViewController> selfController() {
        return std::static_pointer_cast<DVADebugOptionsViewController>(self());
    }

    // The alerts.
    void showDebugOptionsAlertView();
    void showCreativeInformationAlertView();
    void debugOptionsAlertViewClickedButtonAtIndex(long buttonIndex);
    void creativeInfoAlertViewClickedButtonAtIndex(long buttonIndex);
    void showFeatureNotEnabledAlertView();
    void showSystemErrorAlertView();
    void showAlertViewWithTitle(const std::string& title);

    // Linking.
    // "linkedDeviceId" (the stored device identifier) and "adSlotPath" (the ad unit), each when known.
    platform::Dictionary debugDeviceQueryParameters() const;
    // A GET for the URL text with the debug query appended; nullopt without a valid URL.
    std::optional<platform::URLRequest> debugURLRequestForString(const std::optional<std::string>& text) const;
    void startDeviceLinking();
    void createDeviceIdentifierAndStartDeviceLinking();
    void startDebugSignalLinking();
    void debugSignalStatusReceivedResponseData(const platform::URLResponsePtr& response,
                                               const std::optional<platform::Data>& data);
    void startInAppPreviewLinking();
    void inAppPreviewSignalStatusReceivedResponseData(const platform::URLResponsePtr& response,
                                                      const std::optional<platform::Data>& data);

    // Which status service a request goes to.
    enum class StatusService { DebugSignal, InAppPreview };
    // Sends the status request of a feature (steps shared by both features).
    void startStatusRequest(StatusService service);

    std::optional<std::string> adDebugDialogString_;
    platform::AlertViewPtr creativeInformationAlertView_;
    platform::AlertViewPtr debugOptionsAlertView_;
    platform::AlertViewPtr statusAlertView_;
    platform::URLPtr debugDeviceLinkingURL_;
    std::shared_ptr<platform::Button> closeButton_;
    bool debugSignalStatusFetchInProgress_ = false;
    bool inAppPreviewTokenFetchInProgress_ = false;
    std::optional<std::string> adUnitID_;
    bool shouldEnableInAppPreview_ = false;
    bool shouldEnableDebugSignal_ = false;
    bool finished_ = false;  // finishedDebugFlow has dismissed the screen
    std::weak_ptr<DVADebugOptionsViewControllerDelegate> delegate_;
};

// Posts {"debugHeader": text} (JSON null without a text) to the URL under
// kDVABadAdReportPathKey, or, when that is missing or empty, to the built-in
// endpoint on the deployment's ad servers. Nothing is sent when the setting
// is no URL; the answer and any failure are ignored, nothing is retried.
void DVASendBadAdReport(const std::optional<std::string>& debugText);
