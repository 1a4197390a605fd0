#pragma once
// MainViewController: the app's one screen. It runs the three modes
// (mirror, flashlight, magnifier) over a full-screen camera view, drives the
// torch and the zoom through a VideoCamera, plays the tap sound on the mode
// buttons, remembers the last mode and a use counter in the standard user
// defaults, offers the paid edition every third counted use, opens the paid
// edition's store page, and hosts a small local web page and one banner
// area (an AdViewController) per mode. Its interface is built in code (loadView).
#include "app/AdViewController.h"
#include "app/VideoCamera.h"
#include "platform/foundation/URL.h"
#include "platform/media/SystemSound.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/ViewController.h"
#include "platform/web/UIKitWebView.h"

#include <memory>
#include <string>

class KestraneAppDelegate;

// Modes.
inline constexpr int kModeMirror = 0;
inline constexpr int kModeFlashlight = 1;
inline constexpr int kModeMagnifier = 2;

// Standard user-defaults keys.
inline constexpr const char* kLastViewKey = "lastview";
inline constexpr const char* kRememberLastViewKey = "rememberlastview";
inline constexpr const char* kStartViewKey = "startview";
inline constexpr const char* kUseCountKey = "UseCount";

// The upsell alert.
inline constexpr const char* kRemoveAdsTitle = "Remove ads";
inline constexpr const char* kRemoveAdsMessage = "Would you like to get the full Orvalen app without ads?";
inline constexpr const char* kRemoveAdsLater = "Later";
inline constexpr const char* kRemoveAdsYes = "Yes";

// The Info.plist key of the paid edition's store page, and the page used
// when the bundle does not name one.
inline constexpr const char* kStoreURLInfoKey = "KestraneStoreURL";
inline constexpr const char* kDefaultStoreURL = "http://apps.store.example/app/orvalen/id900000001?mt=8";

// Height of the mirror and magnifier bars at the bottom of the screen.
inline constexpr double kBottomBarHeight = 90;

class MainViewController : public platform::ViewController,
                           public platform::UIKitWebViewDelegate,
                           public platform::AlertViewDelegate {
public:
    MainViewController() = default;
    ~MainViewController() override;
    static std::shared_ptr<MainViewController> create() { return std::make_shared<MainViewController>(); }
    std::string className() const override { return "MainViewController"; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidUnload() {}

    // ---- Mode set-up.
    void showMirror();
    void showFlash();
    void showMagnifier();

    // ---- Button actions (the argument is the sender).
    void gotoFlash(const platform::ObjectPtr& sender);
    void gotoMirror(const platform::ObjectPtr& sender);
    void gotoMagnifier(const platform::ObjectPtr& sender);
    void toggleLight(const platform::ObjectPtr& sender);
    void toggleMagnifierLight(const platform::ObjectPtr& sender);
    void zoom(const platform::ObjectPtr& sender);
    void magnifierZoom(const platform::ObjectPtr& sender);
    void doAdMirror(const platform::ObjectPtr& sender);
    void doAdMagnifier(const platform::ObjectPtr& sender);
    void doAdFlashlight(const platform::ObjectPtr& sender);
    void captureScreen(const platform::ObjectPtr& sender) {}

    // ---- Internal steps.
    void setupPicker();
    void resetViews();
    void askRemoveAds(long ignored);

    // ---- Delegates.
    std::optional<bool> webViewShouldStartLoadWithRequestNavigationType(
        const std::shared_ptr<platform::UIKitWebView>& webView, const platform::URLRequest& request,
        platform::WebViewNavigationType type) override;
    bool webViewWebContentProcessDidTerminate(const std::shared_ptr<platform::UIKitWebView>& webView,
                                              const platform::Error& error) override;
    void alertViewDidDismissWithButtonIndex(platform::AlertView& alertView, long buttonIndex) override;

    // The paid edition's store page: the bundle's deployment setting, else the default.
    static platform::URLPtr storeURL();

    // ---- State and outlets.
    int iFeature() const { return iFeature_; }
    bool bShowPicker() const { return bShowPicker_; }
    std::shared_ptr<KestraneAppDelegate> appDelegate() const { return appDelegate_.lock(); }
    const std::shared_ptr<VideoCamera>& camera() const { return camera_; }
    platform::SystemSoundID tapSoundId() const { return tapSoundId_; }
    const platform::URLPtr& soundFileURLRef() const { return soundFileURLRef_; }

    const platform::ViewPtr& cameraView() const { return cameraView_; }
    const platform::ViewPtr& overlayView() const { return overlayView_; }
    const platform::ViewPtr& flashOverlayView() const { return flashOverlayView_; }
    const platform::ViewPtr& magnifierOverlayView() const { return magnifierOverlayView_; }
    const std::shared_ptr<platform::SegmentedControl>& segmentedControl() const { return segmentedControl_; }
    const std::shared_ptr<platform::SegmentedControl>& magnifierSegmentedControl() const {
        return magnifierSegmentedControl_;
    }
    const std::shared_ptr<platform::Button>& overlayRightButton() const { return overlayRightButton_; }
    const std::shared_ptr<platform::Button>& onOffButton() const { return onOffButton_; }
    const std::shared_ptr<platform::Button>& magnifierOnOffButton() const { return magnifierOnOffButton_; }
    const std::shared_ptr<platform::Button>& magnifierFlashButton() const { return magnifierFlashButton_; }
    const std::shared_ptr<platform::Button>& mirrorModeFlashButton() const { return mirrorModeFlashButton_; }
    const std::shared_ptr<platform::UIKitWebView>& adWebView() const { return adWebView_; }
    // The three modes' banner areas and their views.
    const platform::ViewPtr& adMirrorView() const { return adMirrorView_; }
    const platform::ViewPtr& adMagnifierView() const { return adMagnifierView_; }
    const platform::ViewPtr& adFlashView() const { return adFlashView_; }
    const std::shared_ptr<AdViewController>& adMirrorController() const { return adMirrorController_; }
    const std::shared_ptr<AdViewController>& adMagnifierController() const { return adMagnifierController_; }
    const std::shared_ptr<AdViewController>& adFlashController() const { return adFlashController_; }

    // The other buttons of the bars (the store links and the mode switches).
    const std::shared_ptr<platform::Button>& mirrorStoreButton() const { return mirrorStoreButton_; }
    const std::shared_ptr<platform::Button>& magnifierStoreButton() const { return magnifierStoreButton_; }
    const std::shared_ptr<platform::Button>& magnifierMirrorButton() const { return magnifierMirrorButton_; }
    const std::shared_ptr<platform::Button>& flashStoreButton() const { return flashStoreButton_; }
    const std::shared_ptr<platform::Button>& flashMagnifierButton() const { return flashMagnifierButton_; }
    const std::shared_ptr<platform::Button>& flashMirrorButton() const { return flashMirrorButton_; }

private:
    std::shared_ptr<MainViewController> shared();
    void playTapSound();
    void openStorePage();
    void applyZoom(const std::shared_ptr<platform::SegmentedControl>& control);
    void toggleTorch(const std::shared_ptr<platform::Button>& button);
    platform::Rect bottomBarFrame() const;
    void storeLastView(int mode);
    // Loads the bundle's "mirrorad.html" (an empty page without a readable one) into the local web view.
    void loadLocalPage();
    using ActionMethod = void (MainViewController::*)(const platform::ObjectPtr&);
    // A button sending `action` on a tap, added to `parent`.
    std::shared_ptr<platform::Button> addButton(const platform::ViewPtr& parent, const std::string& title,
                                                const platform::Rect& frame, ActionMethod action);
    void buildMirrorBar(double width);
    void buildMagnifierBar(double width);
    void buildFlashOverlay(const platform::Rect& screen);
    // A banner area at `frame`, presenting from this controller; its view is loaded (and its first request made).
    std::shared_ptr<AdViewController> makeBannerArea(const platform::Rect& frame);

    std::weak_ptr<KestraneAppDelegate> appDelegate_;
    std::shared_ptr<VideoCamera> camera_;
    bool bShowPicker_ = true;
    int iFeature_ = kModeMirror;
    platform::URLPtr soundFileURLRef_;
    platform::SystemSoundID tapSoundId_ = 0;

    platform::ViewPtr cameraView_;
    platform::ViewPtr overlayView_;
    platform::ViewPtr flashOverlayView_;
    platform::ViewPtr magnifierOverlayView_;
    std::shared_ptr<platform::SegmentedControl> segmentedControl_;
    std::shared_ptr<platform::SegmentedControl> magnifierSegmentedControl_;
    std::shared_ptr<platform::Button> overlayRightButton_;
    std::shared_ptr<platform::Button> onOffButton_;
    std::shared_ptr<platform::Button> magnifierOnOffButton_;
    std::shared_ptr<platform::Button> magnifierFlashButton_;
    std::shared_ptr<platform::Button> mirrorModeFlashButton_;
    std::shared_ptr<platform::Button> mirrorStoreButton_;
    std::shared_ptr<platform::Button> magnifierStoreButton_;
    std::shared_ptr<platform::Button> magnifierMirrorButton_;
    std::shared_ptr<platform::Button> flashStoreButton_;
    std::shared_ptr<platform::Button> flashMagnifierButton_;
    std::shared_ptr<platform::Button> flashMirrorButton_;
    std::shared_ptr<platform::UIKitWebView> adWebView_;
    platform::ViewPtr adMirrorView_;
    platform::ViewPtr adMagnifierView_;
    platform::ViewPtr adFlashView_;
    std::shared_ptr<AdViewController> adMirrorController_;
    std::shared_ptr<AdViewController> adMagnifierController_;
    std::shared_ptr<AdViewController> adFlashController_;
};
