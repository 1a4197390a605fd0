#pragma once
// DVANativeAdViewPolicy: the engine behind the publisher's native ad views.
// The publisher builds the layout and registers its asset views with the ad
// view; the policy the ad view owns turns that layout into ad behaviour:
//  - every asset view is known under a fixed asset name (a weak registry:
//    a view that goes away drops out by itself);
//  - the ad's AdChoices content is pinned to a corner of the ad view (or
//    hosted by the publisher's DVAAdChoicesView when the ad allows it), and
//    the ad's overlay fills the ad view; the overlay is always topmost, the
//    AdChoices corner just beneath it;
//  - a tap anywhere on the ad view becomes one click report naming the
//    tapped asset, with the tap point and a snapshot of the layout
//    ("signals"); a tap on the media of an ad with video is left to the
//    video page, whose click notifications the policy turns into clicks;
//  - the impression is recorded once, at once when the ad view is visible,
//    else when an impression monitor finds it visible;
//  - exposure monitoring runs for the ad unit while an ad is attached.
// Sending the reports is the native ad's work.
//
// Threads: main thread only. setNativeAd defers the first impression check to
// a later turn of the main queue.
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/View.h"
#include "sdk/core/DVAAdExposureMonitor.h"
#include "sdk/core/DVAImpressionMonitor.h"
#include "sdk/native/DVANativeAd.h"
#include "sdk/native/DVANativeAdViewPolicyDelegate.h"
#include "sdk/render/DVAOverlayView.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class DVAAdChoicesView;

inline constexpr const char* kDVANativeAdIndiscriminateRecognitionKey = "/dovade/ads/native-indiscriminate-recognition";

// Where the AdChoices content is pinned.
enum class DVAAdChoicesCorner : std::int64_t { TopRight = 0, TopLeft = 1, BottomRight = 2, BottomLeft = 3 };

class DVANativeAdViewPolicy : public platform::Object,
                              public DVAImpressionMonitorDelegate,
                              public platform::GestureRecognizerDelegate {
public:
    // nullptr when the view or any name is missing. Adds the tap and the
    // touch statistics recognizers to the ad view.
    static std::shared_ptr<DVANativeAdViewPolicy> createWithAdView(
        const std::shared_ptr<platform::View>& adView, const std::optional<std::string>& attributionIconAssetName,
        const std::optional<std::string>& attributionTextAssetName,
        const std::optional<std::string>& backgroundAssetName);
    ~DVANativeAdViewPolicy() override;
    std::string className() const override { return "DVANativeAdViewPolicy"; }

    // ---- Asset views ----
    // The one entry point through which ad views register asset views:
    // `outlet` is the ad view's weak outlet for the asset; it is written here.
    void replaceAssetWithNameWithAssetView(const std::string& name, const std::shared_ptr<platform::View>& view,
                                           std::weak_ptr<platform::View>* outlet);
    // The live registered views with their names, in registration order.
    std::vector<std::pair<std::shared_ptr<platform::View>, std::string>> registeredAssetViews() const;

    // ---- The ad ----
    const std::shared_ptr<DVANativeAd>& nativeAd() const { return nativeAd_; }
    void setNativeAd(const std::shared_ptr<DVANativeAd>& nativeAd);
    std::shared_ptr<DVANativeAdViewPolicyDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVANativeAdViewPolicyDelegate>& delegate) { delegate_ = delegate; }

    // ---- Called by the ad view after its own layout and moves ----
    void adViewDidLayoutSubviews();
    void adViewDidMoveToSuperview();

    // ---- Taps and clicks ----
    void handleTap(const platform::GestureRecognizerPtr& recognizer);
    void handleVideoClickNotification(const platform::Notification& notification);
    // The signal dictionary with "click_signal" for a tap at `point` (ad view coordinates).
    platform::Dictionary tapHandlingEnvironmentWithTapLocation(platform::Point point, const std::string& tappedViewName);
    // The layout snapshot sent with clicks and impressions.
    platform::Dictionary nativeAdSignalDictionary();
    // {name: entry}; empty without a view or an ad view.
    platform::Dictionary signalDictionaryWithAssetView(const std::shared_ptr<platform::View>& view,
                                                       const std::string& name,
                                                       const std::shared_ptr<platform::View>& adView);
    bool nativeAdHasVideo() const;

    // ---- Placement ----
    void updateAdChoicesView();
    void constrainAdChoicesViewToCorner();
    void updateOverlay();
    void orderViews();

    // ---- Impressions and exposure ----
    void handleImpressionTracking();
    void checkForImpression();
    void startImpressionMonitoring();
    void stopImpressionMonitoring();
    void recordImpression();
    void finishAdExposureMonitoring();
    void impressionMonitorDidMonitorImpression(const std::shared_ptr<DVAImpressionMonitor>& monitor) override;

    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(
        platform::GestureRecognizer& recognizer, platform::GestureRecognizer& other) override;

    // ---- State, for the ad views and tests ----
    std::shared_ptr<platform::View> adView() const { return adView_.lock(); }
    const platform::ViewPtr& adChoicesContentView() const { return adChoicesContentView_; }
    std::shared_ptr<DVAOverlayView> overlayView() const { return overlayView_.lock(); }
    std::int64_t adChoicesViewCorner() const { return adChoicesViewCorner_; }
    const std::vector<platform::LayoutConstraintPtr>& adChoicesViewConstraints() const {
        return adChoicesViewConstraints_;
    }
    bool shouldAllowPublisherRenderAdChoices() const { return shouldAllowPublisherRenderAdChoices_; }
    const std::shared_ptr<DVAImpressionMonitor>& impressionMonitor() const { return impressionMonitor_; }
    const std::shared_ptr<DVAAdExposureMonitor>& adExposureMonitor() const { return adExposureMonitor_; }
    const std::string& attributionIconAssetName() const { return attributionIconAssetName_; }
    const std::string& attributionTextAssetName() const { return attributionTextAssetName_; }
    const std::string& backgroundAssetName() const { return backgroundAssetName_; }

private:
    DVANativeAdViewPolicy() = default;

    std::shared_ptr<DVANativeAdViewPolicy> selfPolicy() {
        return std::static_pointer_cast<DVANativeAdViewPolicy>(shared_from_this());
    }
    void addUserInteractionToAdView();
    void beginObservingVideoClickNotifications();
    void stopObservingVideoClickNotifications();
    void performClick(const std::shared_ptr<platform::View>& view, const std::string& name, platform::Point point);

    platform::ViewPtr adChoicesContentView_;
    std::weak_ptr<DVAAdChoicesView> weakAdChoicesViewFromPublisher_;
    std::weak_ptr<platform::View> adView_;
    std::weak_ptr<DVAOverlayView> overlayView_;
    std::vector<std::pair<std::weak_ptr<platform::View>, std::string>> assetViewAssetNames_;
    std::string attributionIconAssetName_;
    std::string attributionTextAssetName_;
    std::string backgroundAssetName_;
    std::int64_t adChoicesViewCorner_ = 0;
    std::shared_ptr<DVAImpressionMonitor> impressionMonitor_;
    std::vector<platform::LayoutConstraintPtr> adChoicesViewConstraints_;
    bool shouldAllowPublisherRenderAdChoices_ = false;
    std::shared_ptr<DVAAdExposureMonitor> adExposureMonitor_;
    std::weak_ptr<DVANativeAdViewPolicyDelegate> delegate_;
    std::shared_ptr<DVANativeAd> nativeAd_;
    bool observingVideoClicks_ = false;
};
