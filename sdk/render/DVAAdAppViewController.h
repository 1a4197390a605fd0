#pragma once
// DVAAdAppViewController: a full-screen DVAViewController that hosts an ad
// view with a close button. The ad may ask for a custom close (the page
// draws its own: the button goes away) and for its orientations, which the
// presenter enforces. Content given before the view is configured (on the
// first appearance) is loaded then. While it shows the ad view, the view
// answers to this controller's own DVAAdAppAdViewDelegate, the slot's
// viewability sampling runs, and a recording app's audio session (category
// Record) is switched to PlayAndRecord, when the slot's owner allows it,
// until the controller leaves the screen.
//
// Threads: main thread only.
#include "platform/foundation/URL.h"
#include "platform/ui/Button.h"
#include "sdk/render/DVAViewController.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdAppAdViewDelegate;
class DVAAdView;

inline constexpr const char* kDVACloseButtonAccessibilityLabel = "Close Advertisement";

class DVAAdAppViewController : public DVAViewController {
public:
    // A null ad view gets a new one of zero size, shown by this controller.
    static std::shared_ptr<DVAAdAppViewController> createWithAdView(const std::shared_ptr<DVAAdView>& adView);
    ~DVAAdAppViewController() override;
    std::string className() const override { return "DVAAdAppViewController"; }

    const std::shared_ptr<DVAAdView>& adView() const { return adView_; }
    // Made when the view is configured (the first appearance).
    const std::shared_ptr<DVAAdAppAdViewDelegate>& adViewDelegate() const { return adViewDelegate_; }
    const std::shared_ptr<platform::Button>& closeButton() const { return closeButton_; }
    bool useCustomClose() const { return useCustomClose_; }
    void setUseCustomClose(bool useCustomClose);
    int customClosePosition() const { return customClosePosition_; }
    // An MRAID ad's close button moves to the position at once.
    void setCustomClosePosition(int position);
    unsigned adOrientations() const { return adOrientations_; }
    void setAdOrientations(unsigned mask);
    platform::InterfaceOrientation forcedAdOrientation() const { return forcedAdOrientation_; }
    void setForcedAdOrientation(platform::InterfaceOrientation orientation) { forcedAdOrientation_ = orientation; }
    // The ad's orientations win over an orientation the app has locked.
    bool adOrientationsOverridesLockedOrientation() const { return adOrientationsOverridesLockedOrientation_; }
    void setAdOrientationsOverridesLockedOrientation(bool value) { adOrientationsOverridesLockedOrientation_ = value; }
    double orientationUpdateAnimationDuration() const { return orientationUpdateAnimationDuration_; }
    void setOrientationUpdateAnimationDuration(double seconds) { orientationUpdateAnimationDuration_ = seconds; }
    bool viewWasConfigured() const { return viewWasConfigured_; }

    // Ignored when null; kept until the view is configured when there is no ad view yet.
    void load(const platform::URLPtr& url);
    void loadHTMLBaseURL(const std::optional<std::string>& html, const platform::URLPtr& baseURL);

    // Whether the ad has loaded: its ad view delegate saw a finished load.
    virtual bool isLoaded() const;
    void closeButtonPressed();
    // Yes with custom close; a loaded ad that sent the user to another
    // application stays once (the flag is cleared); otherwise yes.
    bool shouldDismissOnApplicationEnteringForeground() override;
    void viewChangedToOrientation(platform::InterfaceOrientation orientation) override;

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    // Puts back an audio session category the appearance changed, then leaves the screen.
    void relinquishScreenWithCompletion(std::function<void()> completion) override;
    // The category to put back on leaving; nullopt when the appearance changed none.
    const std::optional<std::string>& originalAudioSessionCategory() const { return originalAudioSessionCategory_; }
    void didRotateFromInterfaceOrientation(platform::InterfaceOrientation fromOrientation) override;

protected:
    DVAAdAppViewController() = default;
    void initWithAdView(const std::shared_ptr<DVAAdView>& adView);
    virtual void configureView();
    void updateCloseButtonVisibilityAndImage();
    void positionMRAIDCloseButton();
    // Lets the ad view go (an interstitial's, once it has left the screen).
    void releaseAdView();
    bool isMRAIDAd() const;

private:
    std::shared_ptr<DVAAdView> adView_;
    std::shared_ptr<DVAAdAppAdViewDelegate> adViewDelegate_;
    std::shared_ptr<platform::Button> closeButton_;
    bool useCustomClose_ = false;
    int customClosePosition_ = 0;
    unsigned adOrientations_ = 0;
    platform::InterfaceOrientation forcedAdOrientation_ = platform::InterfaceOrientation::Unknown;
    double orientationUpdateAnimationDuration_ = 0;
    bool adOrientationsOverridesLockedOrientation_ = false;
    platform::URLPtr URLToLoad_;
    std::optional<std::string> HTMLToLoad_;
    platform::URLPtr HTMLBaseURLToLoad_;
    std::optional<std::string> originalAudioSessionCategory_;
    bool viewWasConfigured_ = false;
    bool viewHasAppearedAtLeastOnce_ = false;
    bool orientationNotifiedToTheAdViewAtLeastOnce_ = false;
};
