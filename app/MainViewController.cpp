/*
 * Builds the screen in code and switches it between three modes laid over one shared camera view.
 * loadView creates the camera view and one detached overlay per mode; viewDidLoad then creates the
 * camera and enters the magnifier, so it needs the outlets that loadView has set. Each show method
 * detaches the overlays, attaches its own, sets up the camera and records the mode in iFeature_
 * and the user defaults. The mode buttons wrap these methods with the use counter and the tap
 * sound, while the web view and the alert call back here as their delegate.
 */
#include "app/MainViewController.h"

#include "app/KestraneAppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/CaptureDevice.h"
#include "platform/services/ImagePickerController.h"
#include "platform/services/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

using namespace platform;

namespace {

constexpr double kBannerHeight = 50;
constexpr double kGap = 4;
constexpr double kButtonWidth = 44;

std::shared_ptr<Button> makeButton(const std::string& title, const Rect& frame) {
    auto button = std::make_shared<Button>(frame);
    button->setTitleForState(title, ControlStateNormal);
    button->setTitleColorForState(Color::whiteColor(), ControlStateNormal);
    button->setTitleFont(Font::boldSystemFontOfSize(12));
    button->setBackgroundColor(Color::white(0.25, 0.85));
    button->layer()->setCornerRadius(6);
    return button;
}

// A torch button shows the torch's state: selected means the torch is off.
void setTorchTitles(Button& button) {
    button.setTitleForState("On", ControlStateNormal);
    button.setTitleForState("Off", ControlStateSelected);
    button.setTitleColorForState(Color::fromRGB(0xFFD54F), ControlStateNormal);
    button.setTitleColorForState(Color::white(0.8), ControlStateSelected);
}

std::shared_ptr<SegmentedControl> makeZoomControl(const Rect& frame) {
    // The order of the segments matters: applyZoom uses the selected index as a power of two, so
    // index 3 has to be the 8× segment.
    auto control = SegmentedControl::create({"1\u00d7", "2\u00d7", "4\u00d7", "8\u00d7"});
    control->setFrame(frame);
    control->setSelectedSegmentIndex(0);
    control->setTintColor(Color::fromRGB(0xFFD54F));
    control->setBackgroundColor(Color::white(0, 0.35));
    return control;
}

// The file's text; nothing when it cannot be read or is not UTF-8 (a damaged page shows as no page).
std::optional<std::string> readUTF8TextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    // An empty file sets the failbit of text, because no character is inserted, but str() still
    // works, so the result is an empty text and not nullopt.
    text << in.rdbuf();
    if (!isValidUTF8(text.str())) return std::nullopt;
    return text.str();
}

} // namespace

MainViewController::~MainViewController() {
    // The id is zero when viewDidLoad has not run or could not create the sound; there is then
    // nothing to dispose of.
    if (tapSoundId_) SystemSound::disposeSystemSoundID(tapSoundId_);
}

// Gives the typed owning pointer that button targets and delegates take. A shared_ptr must already
// own the object, as create() ensures, so this cannot be used in the constructor or the
// destructor.
std::shared_ptr<MainViewController> MainViewController::shared() {
    return std::static_pointer_cast<MainViewController>(shared_from_this());
}

// ---- Interface

void MainViewController::loadView() {
    const Rect screen = Screen::mainScreen()->bounds();
    auto root = View::create(screen);
    root->setBackgroundColor(Color::blackColor());
    // At 2× and above the camera view is larger than the screen; the root cuts off what sticks
    // out.
    root->setClipsToBounds(true);
    setView(root);

    cameraView_ = View::create(screen);
    cameraView_->setBackgroundColor(Color::blackColor());
    // Added first, so that the overlay a show method adds later lies above the camera picture.
    root->addSubview(cameraView_);

    buildMirrorBar(screen.width());
    buildMagnifierBar(screen.width());
    buildFlashOverlay(screen);
}

std::shared_ptr<Button> MainViewController::addButton(const ViewPtr& parent, const std::string& title,
                                                      const Rect& frame, ActionMethod action) {
    auto button = makeButton(title, frame);
    button->addTargetActionForControlEvents(shared(), action, ControlEventTouchUpInside);
    parent->addSubview(button);
    return button;
}

namespace {

// A bottom bar: the banner strip on top (added by the caller), a row of controls below.
ViewPtr makeBar(double width) {
    auto bar = View::create({0, 0, width, kBottomBarHeight});
    bar->setBackgroundColor(Color::white(0, 0.55));
    return bar;
}

// Slot `index` of a bar's row: 0 is the left end; negative slots count from
// the right end (-1 the last). The zoom control fills what is left between.
Rect barSlot(double width, int index) {
    const double y = kBannerHeight + 2, h = kBottomBarHeight - kBannerHeight - 4;
    // With a width of 320, slot 0 starts at 4 and slot 1 at 52; slot -1 starts at 320 - 48 = 272
    // and ends at 316, which leaves the same gap of 4 at the right edge. Vertically a slot runs
    // from 52 to 88 in the bar of 90.
    const double x = index >= 0 ? kGap + index * (kGap + kButtonWidth) : width + index * (kGap + kButtonWidth);
    return {x, y, kButtonWidth, h};
}

Rect zoomSlot(double width, int rightSlots) {
    // With a width of 320 and two right slots, the left button ends at 48 and slot -2 starts at
    // 224, so the control starts at 52 and is 168 wide. With three right slots it shrinks to 120.
    // rightSlots must match the number of buttons placed at the right end, or the control overlaps
    // them.
    const Rect left = barSlot(width, 0), right = barSlot(width, -rightSlots);
    return {left.maxX() + kGap, left.minY(), right.minX() - kGap - (left.maxX() + kGap), left.height()};
}

} // namespace

std::shared_ptr<AdViewController> MainViewController::makeBannerArea(const Rect& frame) {
    auto area = AdViewController::create(frame);
    // The parent is set before the view loads, because loading the view already makes the first
    // banner request.
    area->setParentController(shared());
    area->loadViewIfNeeded();
    return area;
}

void MainViewController::buildMirrorBar(double width) {
    overlayView_ = makeBar(width);
    adMirrorController_ = makeBannerArea({0, 0, width, kBannerHeight});
    adMirrorView_ = adMirrorController_->view();
    overlayView_->addSubview(adMirrorView_);
    mirrorModeFlashButton_ = addButton(overlayView_, "Light", barSlot(width, 0), &MainViewController::gotoFlash);
    segmentedControl_ = makeZoomControl(zoomSlot(width, 2));
    segmentedControl_->addTargetActionForControlEvents(shared(), &MainViewController::zoom, ControlEventValueChanged);
    overlayView_->addSubview(segmentedControl_);
    mirrorStoreButton_ = addButton(overlayView_, "No ads", barSlot(width, -2), &MainViewController::doAdMirror);
    overlayRightButton_ = addButton(overlayView_, "", barSlot(width, -1), &MainViewController::gotoMagnifier);
    // addButton needs a string, so the empty title is cleared afterwards; showMirror gives this
    // button an image instead.
    overlayRightButton_->setTitleForState(std::nullopt, ControlStateNormal);
}

void MainViewController::buildMagnifierBar(double width) {
    magnifierOverlayView_ = makeBar(width);
    adMagnifierController_ = makeBannerArea({0, 0, width, kBannerHeight});
    adMagnifierView_ = adMagnifierController_->view();
    magnifierOverlayView_->addSubview(adMagnifierView_);
    magnifierFlashButton_ = addButton(magnifierOverlayView_, "Light", barSlot(width, 0), &MainViewController::gotoFlash);
    magnifierSegmentedControl_ = makeZoomControl(zoomSlot(width, 3));
    magnifierSegmentedControl_->addTargetActionForControlEvents(shared(), &MainViewController::magnifierZoom,
                                                                ControlEventValueChanged);
    magnifierOverlayView_->addSubview(magnifierSegmentedControl_);
    magnifierOnOffButton_ =
        addButton(magnifierOverlayView_, "", barSlot(width, -3), &MainViewController::toggleMagnifierLight);
    setTorchTitles(*magnifierOnOffButton_);
    magnifierStoreButton_ =
        addButton(magnifierOverlayView_, "No ads", barSlot(width, -2), &MainViewController::doAdMagnifier);
    // The magnifier's way to the mirror: gotoMagnifier: from the magnifier opens the mirror.
    magnifierMirrorButton_ =
        addButton(magnifierOverlayView_, "Mirror", barSlot(width, -1), &MainViewController::gotoMagnifier);
}

void MainViewController::buildFlashOverlay(const Rect& screen) {
    const double w = screen.width(), h = screen.height();
    flashOverlayView_ = View::create(screen);
    flashOverlayView_->setBackgroundColor(Color::fromRGB(0x101418));
    adFlashController_ = makeBannerArea({0, 20, w, kBannerHeight});
    adFlashView_ = adFlashController_->view();
    flashOverlayView_->addSubview(adFlashView_);

    // On a 320 by 568 screen the side is 160, so the button starts at x 80 and y 124.96. A corner
    // radius of half the side makes it a circle, and the web view follows 24 below it.
    const double side = std::min(w, h) * 0.5;
    onOffButton_ = addButton(flashOverlayView_, "", {(w - side) / 2, h * 0.22, side, side},
                             &MainViewController::toggleLight);
    onOffButton_->setTitleFont(Font::boldSystemFontOfSize(36));
    onOffButton_->layer()->setCornerRadius(side / 2);
    setTorchTitles(*onOffButton_);

    Error error;
    // Creation can fail and leave adWebView_ null. The flashlight screen then works without the
    // page, and loadLocalPage checks for the null.
    adWebView_ = UIKitWebView::create({20, h * 0.22 + side + 24, w - 40, 60}, &error);
    if (adWebView_)
        flashOverlayView_->addSubview(adWebView_);
    else
        Log::write("Local page unavailable: " + error.description());

    // Three equal buttons and four gaps fill the width: at 320 each button is (320 - 16) / 3,
    // about 101.3, wide.
    const double y = h - 50, bw = (w - 4 * kGap) / 3;
    flashMagnifierButton_ =
        addButton(flashOverlayView_, "Magnifier", {kGap, y, bw, 40}, &MainViewController::gotoMagnifier);
    flashStoreButton_ =
        addButton(flashOverlayView_, "No ads", {2 * kGap + bw, y, bw, 40}, &MainViewController::doAdFlashlight);
    flashMirrorButton_ =
        addButton(flashOverlayView_, "Mirror", {3 * kGap + 2 * bw, y, bw, 40}, &MainViewController::gotoMirror);
}

// ---- Lifecycle

void MainViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    bShowPicker_ = true;
    iFeature_ = kModeMirror;
    // Held weakly because the delegate owns this controller; a shared_ptr back would keep both
    // alive for good. The cast gives null when the application's delegate is of another class.
    appDelegate_ = std::dynamic_pointer_cast<KestraneAppDelegate>(Application::sharedApplication()->delegate());
    // This is a class-wide switch, so it stops view animations in the whole app and not just on
    // this screen.
    View::setAnimationsEnabled(false);

    soundFileURLRef_ = Bundle::mainBundle()->URLForResourceWithExtension("tap", "aif");
    const OSStatus status = SystemSound::createSystemSoundID(soundFileURLRef_, &tapSoundId_);
    if (status != kAudioServicesNoError) {
        // Zero marks the sound as not created, which the destructor relies on.
        tapSoundId_ = 0;
        Log::write("Tap sound unavailable (status " + std::to_string(status) + ")");
    }

    auto device = CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo);
    // The null test comes first, as a device without a camera has nothing to ask. The torch must
    // support both modes; otherwise the buttons leading from the two bars to the flashlight are
    // disabled.
    const bool usableTorch = device && device->isTorchAvailable() &&
                             device->isTorchModeSupported(CaptureTorchMode::Off) &&
                             device->isTorchModeSupported(CaptureTorchMode::On);
    if (!usableTorch) {
        magnifierFlashButton_->setEnabled(false);
        mirrorModeFlashButton_->setEnabled(false);
    }

    // The camera must exist and have its view before setupPicker, which goes through showMagnifier
    // and uses camera_ without a null check.
    camera_ = VideoCamera::create();
    cameraView_->setFrame(Screen::mainScreen()->bounds());
    camera_->setView(cameraView_);

    setupPicker();
}

void MainViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    const Rect screen = Screen::mainScreen()->bounds();
    cameraView_->setFrame({screen.minX(), 0, screen.width(), screen.height()});
    // viewDidLoad has already run setupPicker, which clears bShowPicker_. A later appearance
    // therefore keeps the current mode, such as one opened by a quick action, and does not return
    // to the magnifier.
    if (ImagePickerController::isCameraDeviceAvailable(ImagePickerCameraDevice::Rear) &&
        ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera) && bShowPicker_)
        setupPicker();
}

void MainViewController::setupPicker() {
    auto defaults = UserDefaults::standard();
    // Read as the app always has; the app opens in the magnifier whatever they say.
    (void)defaults->boolForKey(kRememberLastViewKey);
    (void)defaults->integerForKey(kStartViewKey);
    (void)defaults->integerForKey(kLastViewKey);
    iFeature_ = kModeMagnifier;
    // This frame is not the one the mirror bar is shown with: showMirror sets the bottom frame
    // before attaching it.
    overlayView_->setFrame(Screen::mainScreen()->bounds());
    resetViews();
    showMagnifier();
    bShowPicker_ = false;
}

void MainViewController::resetViews() {
    // The members keep the detached overlays alive, so their buttons and selected zoom survive a
    // change of mode. Each show method calls this first, so that just one overlay is attached at a
    // time.
    magnifierOverlayView_->removeFromSuperview();
    overlayView_->removeFromSuperview();
    flashOverlayView_->removeFromSuperview();
}

Rect MainViewController::bottomBarFrame() const {
    const Rect s = Screen::mainScreen()->bounds();
    // On a 320 by 568 screen the bar starts at y 478 and is 90 high.
    return {s.minX(), s.height() - kBottomBarHeight, s.width(), kBottomBarHeight};
}

void MainViewController::storeLastView(int mode) {
    auto defaults = UserDefaults::standard();
    defaults->setIntegerForKey(mode, kLastViewKey);
    defaults->synchronize();
}

// ---- Modes

void MainViewController::showMirror() {
    resetViews();
    overlayView_->setFrame(bottomBarFrame());
    overlayRightButton_->setImageForState(Image::imageNamed("magnifier.png"), ControlStateNormal);
    view()->addSubview(overlayView_);
    camera_->setupAVCapture(true);
    // The modes share cameraView_, so its transform may still be the magnifier's. This applies the
    // mirror's own selected zoom again.
    zoom(nullptr);
    iFeature_ = kModeMirror;
    storeLastView(kModeMirror);
}

void MainViewController::showFlash() {
    resetViews();
    flashOverlayView_->setFrame(Screen::mainScreen()->bounds());
    view()->addSubview(flashOverlayView_);
    camera_->setupAVCapture(false);
    camera_->turnFlash(true);
    iFeature_ = kModeFlashlight;
    // The torch has just been turned on, and unselected is the state that shows "On".
    onOffButton_->setSelected(false);
    storeLastView(kModeFlashlight);
}

void MainViewController::loadLocalPage() {
    const auto bundle = Bundle::mainBundle();
    std::string html;
    if (auto path = bundle->pathForResourceOfType("mirrorad", "html")) {
        // When the page is missing or unreadable, html stays empty and is still loaded, which
        // replaces any page shown before.
        if (auto text = readUTF8TextFile(*path)) html = std::move(*text);
    }
    if (adWebView_) {
        // The bundle's directory is the base, so relative references in the page resolve to files
        // in the bundle.
        adWebView_->loadHTMLStringBaseURL(html, URL::fileURL(bundle->bundlePath(), true));
        adWebView_->setDelegate(shared());
    }
}

void MainViewController::showMagnifier() {
    resetViews();
    loadLocalPage();
    // Counts a use on each opening of the magnifier, including the one at start-up and those from
    // quick actions, which do not pass through a button action.
    askRemoveAds(0);
    magnifierOverlayView_->setFrame(bottomBarFrame());
    view()->addSubview(magnifierOverlayView_);
    camera_->setupAVCapture(false);
    camera_->turnFlash(true);
    iFeature_ = kModeMagnifier;
    // With a rear flash the button is set to show "On", to match turnFlash(true) above; without
    // one it is disabled.
    if (ImagePickerController::isFlashAvailableForCameraDevice(ImagePickerCameraDevice::Rear))
        magnifierOnOffButton_->setSelected(false);
    else
        magnifierOnOffButton_->setEnabled(false);
    // Replaces the zoom left by the mirror with the one selected in the magnifier's own control.
    magnifierZoom(nullptr);
    storeLastView(kModeMagnifier);
}

// ---- Actions

void MainViewController::playTapSound() { SystemSound::playSystemSound(tapSoundId_); }

void MainViewController::gotoFlash(const ObjectPtr&) {
    // The alert does not wait for an answer, so the mode changes beneath it at once; the answer
    // comes later through alertViewDidDismissWithButtonIndex.
    askRemoveAds(0);
    showFlash();
    playTapSound();
}

void MainViewController::gotoMirror(const ObjectPtr&) {
    askRemoveAds(0);
    showMirror();
    playTapSound();
}

void MainViewController::gotoMagnifier(const ObjectPtr&) {
    askRemoveAds(0);
    // iFeature_ still holds the mode being left, so the test must come before either show method
    // changes it. From the mirror or the flashlight the counter rises twice, once above and once
    // in showMagnifier: a count of 4 becomes 6.
    if (iFeature_ == kModeMagnifier)
        showMirror();
    else
        showMagnifier();
    playTapSound();
}

void MainViewController::toggleTorch(const std::shared_ptr<Button>& button) {
    // The state is read from the camera before it changes and serves both lines below. With the
    // torch on, the button becomes selected, showing "Off", and the torch is turned off.
    const bool on = camera_->isFlashOn();
    button->setSelected(on);
    camera_->turnFlash(!on);
    playTapSound();
}

void MainViewController::toggleLight(const ObjectPtr&) { toggleTorch(onOffButton_); }

void MainViewController::toggleMagnifierLight(const ObjectPtr&) {
    if (!ImagePickerController::isFlashAvailableForCameraDevice(ImagePickerCameraDevice::Rear)) return;
    toggleTorch(magnifierOnOffButton_);
}

void MainViewController::applyZoom(const std::shared_ptr<SegmentedControl>& control) {
    // Indexes 0 to 3 give scales of 1, 2, 4 and 8. The transform is replaced and not multiplied,
    // so going from 4× to 2× gives exactly 2×, and applying the same index again changes nothing.
    const double scale = static_cast<float>(std::pow(2.0, static_cast<double>(control->selectedSegmentIndex())));
    cameraView_->setTransform({scale, 0, 0, scale, 0, 0});
}

void MainViewController::zoom(const ObjectPtr&) { applyZoom(segmentedControl_); }
void MainViewController::magnifierZoom(const ObjectPtr&) { applyZoom(magnifierSegmentedControl_); }

void MainViewController::openStorePage() { Application::sharedApplication()->openURL(storeURL()); }
void MainViewController::doAdMirror(const ObjectPtr&) { openStorePage(); }
void MainViewController::doAdMagnifier(const ObjectPtr&) { openStorePage(); }
void MainViewController::doAdFlashlight(const ObjectPtr&) { openStorePage(); }

URLPtr MainViewController::storeURL() {
    const Value& setting = Bundle::mainBundle()->objectForInfoDictionaryKey(kStoreURLInfoKey);
    // A setting that is absent, not a string, or not accepted by URL::create falls through to the
    // default page.
    if (setting.isString()) {
        if (auto url = URL::create(setting.stringValue())) return url;
    }
    return URL::create(kDefaultStoreURL);
}

// ---- Upsell

void MainViewController::askRemoveAds(long) {
    auto defaults = UserDefaults::standard();
    defaults->synchronize();
    const std::int64_t count = defaults->integerForKey(kUseCountKey);
    // A missing counter reads as 0, so the first use shows the alert, then the uses counted at 3,
    // 6 and so on. A counter stuck at its limit leaves a remainder of 1 and no longer brings up
    // the alert.
    if (count % 3 == 0) {
        auto alert = AlertView::create(kRemoveAdsTitle, kRemoveAdsMessage, shared(), std::string(kRemoveAdsLater),
                                       {kRemoveAdsYes});
        alert->show();
    }
    // A counter at its limit stays there rather than wrap around.
    const std::int64_t next = count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
    defaults->setIntegerForKey(next, kUseCountKey);
    defaults->synchronize();
}

void MainViewController::alertViewDidDismissWithButtonIndex(AlertView& alertView, long buttonIndex) {
    // The alert is asked which index its "Yes" button has, so nothing here depends on button
    // order; "Later" opens nothing.
    if (buttonIndex == alertView.firstOtherButtonIndex()) openStorePage();
}

// ---- Local page

// The page went with its web process: the view would stay empty until the
// next opening of the magnifier, so the page is loaded again at once.
bool MainViewController::webViewWebContentProcessDidTerminate(const std::shared_ptr<UIKitWebView>& webView,
                                                              const Error&) {
    // Without the first test, a null argument would match a null adWebView_.
    if (webView && webView == adWebView_) loadLocalPage();
    return true;
}

std::optional<bool> MainViewController::webViewShouldStartLoadWithRequestNavigationType(
    const std::shared_ptr<UIKitWebView>&, const URLRequest& request, WebViewNavigationType type) {
    // A tapped link is handed to the system and refused here, so the local page stays in place.
    // Other loads, such as the one loadLocalPage starts, must be let through or the view would
    // stay empty.
    if (type == WebViewNavigationType::LinkClicked) {
        Application::sharedApplication()->openURL(request.URL());
        return false;
    }
    return true;
}
