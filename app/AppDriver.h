#pragma once
// AppDriver: plays a scenario of user actions on the running app (synthetic
// touches on its buttons and zoom controls, answers to alerts, home-screen
// quick actions, a click in the local page, a purchase in the app's store, a
// relaunch) and writes a
// timeline of what a person would notice after each step: the mode shown,
// the camera, the torch, the zoom, alerts, opened URLs, sounds and problems.
// It saves a PNG of the screen after each step when given a directory. The
// timeline also says what the banner areas did (an ad received, a failure
// answered with the house ad, a 30-second reload, a retry) and, given a
// source of the ad server's hits, which tracking URLs were pinged. "wait
// SECONDS" lets the app run on its own for that long, in real time.
// Unknown steps and steps that cannot be done are reported and skipped.
#include "app/AdViewController.h"
#include "app/KestraneAppDelegate.h"
#include "app/ProgramOptions.h"
#include "platform/foundation/Value.h"
#include "platform/services/Product.h"
#include "platform/ui/AlertController.h"

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

class AppDriver : public std::enable_shared_from_this<AppDriver> {
public:
    AppDriver(ProgramOptions options, std::ostream& out);
    ~AppDriver();

    // The default tour: answers the launch alert, tries the torch and the
    // zoom, visits every mode by button, uses quick actions, clicks the local
    // page's link and relaunches.
    static std::vector<std::string> defaultTour();
    // Reads steps from a file; false with a message when it cannot be read.
    static bool loadScript(const std::string& path, std::vector<std::string>& steps, std::string& error);
    // A quick action's user info from its comma-separated keys ("flashlight,mirror"): each key set to true.
    static platform::Dictionary shortcutUserInfo(const std::string& keys);

    void setSteps(std::vector<std::string> steps) { steps_ = std::move(steps); }
    // Lines naming the URLs pinged since the previous call (the embedded ad server's record).
    using PingSource = std::function<std::vector<std::string>()>;
    void setPingSource(PingSource source) { pingSource_ = std::move(source); }
    // Runs just before a relaunch step replaces the process, which runs no
    // destructors then.
    void setBeforeRelaunch(std::function<void()> hook) { beforeRelaunch_ = std::move(hook); }
    // The seconds of a "wait" step; nullopt (and a problem) when the step is no valid wait.
    std::optional<double> waitSeconds(const std::string& line);
    const std::vector<std::string>& steps() const { return steps_; }

    // Reports the launch, then plays the steps one by one on the main run
    // loop; `finished` runs after the last one, once the banner loads still
    // unanswered then are answered or a minute old. A relaunch step replaces
    // the process (it does not return).
    void start(std::function<void()> finished);

    // Plays one step now; false (and a "problem" line) when it could not be done.
    bool runStep(const std::string& line);
    // Prints the state and the events gathered since the last report, and
    // saves the screenshot; `index` numbers the step.
    void report(int index, const std::string& label);

    // The state line ("mode: magnifier · camera: rear · torch: on · zoom: 1×").
    std::string stateLine() const;
    // Problems seen so far.
    int problemCount() const { return problems_; }
    // Writes the screen (with an alert on it drawn over) to a PNG.
    bool saveScreenshot(const std::string& path, std::string& error) const;

private:
    std::shared_ptr<KestraneAppDelegate> appDelegate() const;
    std::shared_ptr<MainViewController> controller() const;
    void event(const std::string& text) { events_.push_back(text); }
    bool problem(const std::string& text);
    void playFrom(std::size_t index);
    void afterStep(std::size_t index, const std::string& label, double waited);
    bool tapButton(const std::string& name);
    bool tapZoom(const std::string& argument);
    bool answerAlert(const std::string& answer);
    // The tour's "alert" step: an alert still coming or going is waited for
    // (a tap then would not be taken), then answered; the step's report
    // follows once the answered alert has gone, or the wait ran out.
    void playAlertStep(std::size_t index, const std::string& answer, double waited);
    void finishAlertStep(std::size_t index, const std::weak_ptr<platform::AlertController>& answered, double waited);
    bool quickAction(const std::string& keys);
    bool clickLink();
    // A purchase in the app's store, outside any ad: "purchase SKU [QUANTITY [PRICE]]".
    bool purchase(const std::vector<std::string>& words);
    bool relaunch();
    void noteNewAlertsAndURLs();
    void bannerEvent(const AdViewController& area, AdViewController::Event event, const std::string& detail);
    std::string areaName(const AdViewController* area) const;
    // On-screen banner areas whose last request has not been answered yet.
    bool bannersPending() const;

    ProgramOptions options_;
    std::ostream& out_;
    std::vector<std::string> steps_;
    std::vector<std::string> events_;
    std::vector<const void*> seenAlerts_;
    std::size_t seenURLs_ = 0;
    int problems_ = 0;
    int screenshots_ = 0;
    std::size_t current_ = 0;  // the step being played
    std::function<void()> finished_;
    PingSource pingSource_;
    std::function<void()> beforeRelaunch_;
    // The products the store was told about by purchase steps.
    std::vector<platform::ProductPtr> storeProducts_;
    // The last event of each banner area.
    std::map<const AdViewController*, AdViewController::Event> bannerStates_;
    // When each area's oldest unanswered load was made (monotonic clock):
    // an area that neither receives nor fails within a minute of it is a problem.
    std::map<const AdViewController*, double> bannerPendingSince_;
    void watchBannerLoad(const AdViewController& area);
    // After the last step: false while areas unanswered then are still waited for.
    bool waitForBannersStillLoading();
    bool endWaitStarted_ = false;
    std::map<const AdViewController*, double> endWaiting_;
};
