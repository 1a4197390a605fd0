/*
 * Plays a list of text steps against the running app and writes a timeline of what they did.
 * playFrom takes a step, runStep or playAlertStep performs it, afterStep waits for the page and
 * the banners, and report prints the state and the events before playFrom moves to the next index.
 * Observers of sounds, log lines and banner areas add to the same timeline, and problems_ counts
 * what went wrong. The waiting is done by delayed main-queue work that holds the driver, so a
 * shared_ptr must own it before start is called.
 */
#include "app/AppDriver.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/SystemSound.h"
#include "platform/services/Log.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/ProductsRequest.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebViewBase.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace platform;

namespace {

// The interval between two looks at something that is waited for, and the pause before a step is
// reported.
constexpr double kSettleSeconds = 0.05;
// How long a step's report waits for the local page to load; after that the step is reported with
// the page as it is.
constexpr double kPageWaitSeconds = 3.0;
// How long a step's report waits for the banners on screen to be answered.
constexpr double kBannerWaitSeconds = 10.0;
// A banner area that neither receives an ad nor fails within this long of a load is a problem.
constexpr double kBannerAnswerSeconds = 60.0;
// The longest "wait" step.
constexpr double kLongestWaitSeconds = 3600.0;
// How long an "alert" step waits for an alert's presentation or dismissal
// (a third of a second each) to end: before its answer, and after it.
constexpr double kAlertTransitionWaitSeconds = 5.0;

// Runs of blanks count as one and a blank line gives an empty list. The spacing is lost, so
// callers that need an argument with its inner blanks cut it from the line itself.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string modeName(int mode) {
    switch (mode) {
    case kModeMirror: return "mirror";
    case kModeFlashlight: return "flashlight";
    case kModeMagnifier: return "magnifier";
    }
    return "mode " + std::to_string(mode);
}

// %g drops trailing zeros: 2.0 reads "2×" and 1.5 reads "1.5×".
std::string zoomText(double scale) { return format("%g\u00d7", {scale}); }

// A view is on screen when it is in a window and neither it nor an ancestor is hidden.
bool onScreen(const ViewPtr& view) {
    // A view outside a window counts as off screen even when nothing above it is hidden.
    if (!view || !view->window()) return false;
    for (ViewPtr v = view; v; v = v->superview())
        if (v->isHidden()) return false;
    return true;
}

// The web views on screen in a view tree.
void collectWebViews(const ViewPtr& view, std::vector<std::shared_ptr<WebViewBase>>& out) {
    // Stopping at a hidden view leaves out everything beneath it, whatever the subviews' own flags
    // say.
    if (!view || view->isHidden()) return;
    if (auto web = std::dynamic_pointer_cast<WebViewBase>(view)) out.push_back(web);
    for (const auto& subview : view->subviews()) collectWebViews(subview, out);
}

// Makes a file name part from a step's text: letters and digits are kept in lower case, and a run
// of anything else becomes one hyphen. "relaunch: the app opens again" gives
// "relaunch-the-app-opens-again".
std::string fileSafe(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The cast matters for bytes above 127, as in UTF-8 text: isalnum is undefined for
        // negative values other than EOF.
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += asciiLowercase(c);
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // The cut to 40 characters comes after the trimming, so a long name may still end in a hyphen.
    return out.substr(0, 40);
}

// Breaks text into lines that fit a width.
std::vector<std::string> wrap(const std::string& text, double width, double fontSize, bool bold) {
    std::vector<std::string> lines;
    std::string line;
    for (const auto& word : words(text)) {
        const std::string candidate = line.empty() ? word : line + " " + word;
        // The first word of a line is taken without this test, so a word wider than the box gets a
        // line of its own instead of an endless search for room.
        if (!line.empty() && GraphicsContext::measureText(candidate, fontSize, bold).width > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// Draws the platform's alert box over the screen.
void drawAlert(GraphicsContext& context, const AlertView& alert, Size screen) {
    context.setFillColor(Color::white(0, 0.4));
    context.fillRect({{0, 0}, screen});
    // The box is 270 points wide and shrinks only on screens narrower than 310.
    const double width = std::min(270.0, screen.width - 40);
    const auto title = wrap(alert.title(), width - 32, 17, true);
    const auto message = wrap(alert.message(), width - 32, 13, false);
    // The 22 and 17 must match the line steps in the loops below. One title line and two message
    // lines give 20 + 22 + 34 + 16 = 92, and the button row of 44 makes the box 136 high.
    const double textHeight = 20.0 + title.size() * 22 + message.size() * 17 + 16;
    const double height = textHeight + 44;
    const Rect box{(screen.width - width) / 2, (screen.height - height) / 2, width, height};
    context.setFillColor(Color::white(0.97, 0.98));
    context.fillRoundedRect(box, 13);
    double y = box.minY() + 20;
    for (const auto& line : title) {
        context.drawText(line, {box.minX() + 16, y, width - 32, 22}, 17, Color::blackColor(), TextAlignment::Center,
                         true);
        y += 22;
    }
    for (const auto& line : message) {
        context.drawText(line, {box.minX() + 16, y, width - 32, 17}, 13, Color::blackColor(), TextAlignment::Center);
        y += 17;
    }
    const double buttonsY = box.minY() + textHeight;
    context.setFillColor(Color::white(0.8));
    context.fillRect({box.minX(), buttonsY, width, 0.5});
    const long count = alert.numberOfButtons();
    // The buttons share the width equally, so two in a box of 270 get 135 each. An alert without
    // buttons keeps the full width, which avoids a division by zero.
    const double buttonWidth = count > 0 ? width / static_cast<double>(count) : width;
    for (long i = 0; i < count; ++i) {
        const Rect button{box.minX() + i * buttonWidth, buttonsY, buttonWidth, 44};
        // A hairline stands at the left edge of each button but the first, so n buttons get n - 1
        // separators.
        if (i > 0) context.fillRect({button.minX(), buttonsY, 0.5, 44});
        context.drawText(alert.buttonTitleAtIndex(i), button, 17, Color::systemTintColor(), TextAlignment::Center,
                         i == alert.cancelButtonIndex());
    }
}

} // namespace

AppDriver::AppDriver(ProgramOptions options, std::ostream& out) : options_(std::move(options)), out_(out) {
    // The observers are static hooks that capture a bare `this`. The destructor must clear them,
    // or a later sound, log line or banner event would call into a driver that is gone.
    SystemSound::setPlayObserver([this](const SystemSound::Play& play) { event("sound: " + play.name); });
    Log::setObserver([this](const std::string& line) {
        // A line is trouble when it starts with "ERROR", is exactly "AV running: No" or contains
        // "unavailable". Trouble counts as a problem and is shown without the verbose option as
        // well.
        const bool trouble = line.rfind("ERROR", 0) == 0 || line == "AV running: No" ||
                             line.find("unavailable") != std::string::npos;
        if (trouble) ++problems_;
        if (!trouble && !options_.verbose) return;
        // One timeline line per log line, however many lines the message has.
        std::string flat;
        for (const auto& word : words(line)) flat += (flat.empty() ? "" : " ") + word;
        event("log: " + flat);
    });
    // URLs opened before the driver existed count as seen, so the first report lists only those
    // opened since.
    seenURLs_ = Application::sharedApplication()->openedURLs().size();
    AdViewController::setEventObserver(
        [this](const AdViewController& area, AdViewController::Event event, const std::string& detail) {
            bannerEvent(area, event, detail);
        });
}

AppDriver::~AppDriver() {
    SystemSound::setPlayObserver({});
    Log::setObserver({});
    AdViewController::setEventObserver({});
}

std::vector<std::string> AppDriver::defaultTour() {
    // The wait of 31 seconds outlasts the banner areas' 30-second reload, so the tour covers one.
    // "relaunch" stands last, and the new process then has only its own launch to report before
    // the closing line.
    return {
        "alert Later",         "wait 31",          "tap torch",         "tap torch",         "zoom 3",
        "zoom 1",              "tap flashlight",   "tap torch",         "tap torch",
        "link",                "tap mirror",       "zoom 2",            "tap magnifier",
        "alert Yes",           "tap mirror",       "shortcut flashlight", "shortcut magnifier",
        "alert Later",         "shortcut mirror",  "shortcut none",     "relaunch",
    };
}

bool AppDriver::loadScript(const std::string& path, std::vector<std::string>& steps, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the script " + path;
        return false;
    }
    // Cleared only once the file is open, so a script that cannot be read leaves the caller's
    // steps as they were. A file with nothing but comments gives an empty list and still succeeds.
    steps.clear();
    for (std::string line; std::getline(in, line);) {
        const auto w = words(line);
        if (w.empty() || w.front().front() == '#') continue;
        // Blanks around a step are no part of it: a script saved with CRLF line
        // ends or trailing spaces still answers the alert's "Later".
        const auto first = line.find_first_not_of(" \t\r\v\f");
        // words() found at least one word in this line, so neither search can come back
        // empty-handed.
        const auto last = line.find_last_not_of(" \t\r\v\f");
        steps.push_back(line.substr(first, last - first + 1));
    }
    return true;
}

std::shared_ptr<KestraneAppDelegate> AppDriver::appDelegate() const {
    return std::dynamic_pointer_cast<KestraneAppDelegate>(Application::sharedApplication()->delegate());
}

// Null when there is no app delegate of the expected class or it has no main screen; the steps
// test for this before they touch the screen.
std::shared_ptr<MainViewController> AppDriver::controller() const {
    auto delegate = appDelegate();
    return delegate ? delegate->mainViewController() : nullptr;
}

// Returns false so that a step can report and fail in one statement.
bool AppDriver::problem(const std::string& text) {
    ++problems_;
    event("problem: " + text);
    return false;
}

// ---- Playing

void AppDriver::start(std::function<void()> finished) {
    finished_ = std::move(finished);
    // resumeAt is the number of the first step still to play. If step 21 was the relaunch it is
    // 22: the launch is then reported as step 21 and afterStep goes on with 22. Without a relaunch
    // the launch is step 0.
    const bool resumed = options_.resumeAt > 0;
    // The launch is reported like a step, once the page has loaded.
    afterStep(resumed ? static_cast<std::size_t>(options_.resumeAt - 1) : 0,
              resumed ? "relaunch: the app opens again" : "launch", 0);
}

void AppDriver::playFrom(std::size_t index) {
    // Steps are numbered from 1; step 0 is the launch.
    if (index > steps_.size()) {
        // False means a later call with this same index past the end is already scheduled, so the
        // closing line must not be written yet.
        if (!waitForBannersStillLoading()) return;
        // problems_ counts only this process. What the process before a relaunch counted arrives
        // in the options and is named separately.
        out_ << "done: " << steps_.size() << " steps; " << problems_ << (problems_ == 1 ? " problem" : " problems")
             << (options_.resumeAt > 0 ? " since the relaunch" : "");
        if (options_.earlierProblems > 0) out_ << ", " << options_.earlierProblems << " before it";
        out_ << "\n";
        out_.flush();
        if (finished_) finished_();
        return;
    }
    auto self = shared_from_this();
    // The step gets a main-queue block of its own, so the stack unwinds between steps however long
    // the script is.
    DispatchQueue::main()->async([self, index] {
        // relaunch reads this number, both for its line in the timeline and to work out where the
        // new process resumes.
        self->current_ = index;
        const std::string& step = self->steps_[index - 1];
        const auto w = words(step);
        if (w.size() >= 2 && asciiLowercased(w.front()) == "alert") {
            // The answer is cut from the step, not joined from its words, so blanks inside a
            // button title survive. The search starts past the verb's length: in "alert a" a
            // search from 0 would find the first letter of the verb.
            self->playAlertStep(index, step.substr(step.find(w[1], w[0].size())), 0);
            return;
        }
        if (!w.empty() && asciiLowercased(w.front()) == "wait") {
            // The app runs on its own meanwhile; the report follows the wait.
            // A wait that is none was reported once, as a problem.
            if (auto seconds = self->waitSeconds(step)) {
                runOnMainAfter(Seconds(*seconds), [self, index] {
                    DispatchQueue::main()->async([self, index] { self->afterStep(index, self->steps_[index - 1], 0); });
                });
                return;
            }
        } else {
            self->runStep(step);
        }
        self->afterStep(index, step, 0);
    });
}

// Waits (without nesting the run loop in a timer's block) until the local
// page has loaded, takes a fresh picture of it, then reports the step.
void AppDriver::afterStep(std::size_t index, const std::string& label, double waited) {
    auto self = shared_from_this();
    auto later = [self](double delay, std::function<void()> work) {
        runOnMainAfter(Seconds(delay), [work = std::move(work)] { DispatchQueue::main()->async(work); });
    };
    auto controller = this->controller();
    auto page = controller ? controller->adWebView() : nullptr;
    // `waited` adds up the pauses and does not read a clock: the page gets about 60 looks of 0.05
    // seconds, the banners about 200. Both limits share the count, and when they are used up the
    // step is reported anyway.
    if ((page && page->isLoading() && waited < kPageWaitSeconds) || (bannersPending() && waited < kBannerWaitSeconds)) {
        later(kSettleSeconds,
              [self, index, label, waited] { self->afterStep(index, label, waited + kSettleSeconds); });
        return;
    }
    // Reports this step and starts the next, so it must run exactly once for each step; a second
    // call would play the rest of the script twice.
    auto finish = [self, index, label] {
        self->report(static_cast<int>(index), label);
        self->playFrom(index + 1);
    };
    // Fresh pictures of the web views on screen (the local page and the banners) for the screenshot.
    std::vector<std::shared_ptr<WebViewBase>> webViews;
    // Without a screenshot folder the list stays empty and the step goes straight to its report.
    if (!options_.screenshots.empty()) {
        if (auto window = Application::sharedApplication()->keyWindow()) collectWebViews(window, webViews);
    }
    if (!webViews.empty()) {
        later(kSettleSeconds, [webViews, finish] {
            // The snapshots answer separately, and the last one to do so runs finish. With the
            // page and one banner on screen the count goes from 2 to 0. A failed snapshot counts
            // down too, so it cannot hold up the run. An empty list never gets here, as no answer
            // would come to run finish.
            auto remaining = std::make_shared<std::size_t>(webViews.size());
            for (const auto& view : webViews) {
                view->takeSnapshot([remaining, finish](std::shared_ptr<WebSnapshot>, std::optional<Error>) {
                    if (--*remaining == 0) finish();
                });
            }
        });
        return;
    }
    later(kSettleSeconds, finish);
}

// The banner areas whose loads were still unanswered when the last step was
// reported are waited for, each until its answer or the minute after its load
// that makes it a problem, so that the run's verdict covers them; what they do
// meanwhile is reported after the steps. True once none is left.
bool AppDriver::waitForBannersStillLoading() {
    if (!endWaitStarted_) {
        endWaitStarted_ = true;
        // The set is copied once. Loads that start during this wait, such as the next 30-second
        // reload, are not added, so the wait has an end.
        endWaiting_ = bannerPendingSince_;
        if (endWaiting_.empty()) return true;
        out_ << "[end] waiting for the banners still loading (up to a minute after each load)\n";
        out_.flush();
    }
    // An entry goes when its area has answered, when its minute is over, or when the area now has
    // a watch with another start time, which means the awaited load was settled in between.
    std::erase_if(endWaiting_, [this](const auto& entry) {
        auto pending = bannerPendingSince_.find(entry.first);
        return pending == bannerPendingSince_.end() || pending->second != entry.second;
    });
    if (!endWaiting_.empty()) {
        auto self = shared_from_this();
        runOnMainAfter(Seconds(kSettleSeconds), [self] {
            // The index one past the last step leads back into this method by way of playFrom.
            DispatchQueue::main()->async([self] { self->playFrom(self->steps_.size() + 1); });
        });
        return false;
    }
    // No step follows that would print them, so the events of the wait are written here, ahead of
    // the closing line.
    noteNewAlertsAndURLs();
    for (const auto& e : events_) out_ << "    " << e << "\n";
    events_.clear();
    return true;
}

// The result says whether the step could be done. playFrom does not use it, because a failure has
// already been counted and noted by problem().
bool AppDriver::runStep(const std::string& line) {
    const auto w = words(line);
    if (w.empty()) return true;
    const std::string verb = asciiLowercased(w.front());
    const std::string argument = w.size() > 1 ? line.substr(line.find(w[1], w[0].size())) : "";
    // The word counts are part of the match: "tap mirror now" has one word too many and ends as an
    // unknown step. Verbs and button names ignore case, while an alert's answer keeps its own.
    if (verb == "tap" && w.size() == 2) return tapButton(asciiLowercased(w[1]));
    if (verb == "zoom" && w.size() == 2) return tapZoom(w[1]);
    // playFrom handles alert steps itself so that it can wait for transitions; here the alert is
    // answered at once.
    if (verb == "alert" && w.size() >= 2) return answerAlert(argument);
    if (verb == "shortcut" && w.size() == 2) return quickAction(asciiLowercased(w[1]));
    if (verb == "link" && w.size() == 1) return clickLink();
    if (verb == "purchase") return purchase(w);
    if (verb == "relaunch" && w.size() == 1) return relaunch();
    if (verb == "wait") return waitSeconds(line).has_value();
    return problem("unknown step \"" + line + "\" (steps: tap, zoom, alert, shortcut, link, purchase, wait, relaunch)");
}

std::optional<double> AppDriver::waitSeconds(const std::string& line) {
    const auto w = words(line);
    // A line that is no wait step gives nothing and is not reported as a problem.
    if (w.empty() || asciiLowercased(w.front()) != "wait") return std::nullopt;
    char* end = nullptr;
    const double seconds = w.size() == 2 ? stringToDouble(w[1].c_str(), &end) : -1;
    // With a wrong number of words `end` is still null, so the size has to be tested before it is
    // read. The form !(seconds >= 0) refuses NaN as well as negative numbers.
    if (w.size() != 2 || *end != '\0' || !(seconds >= 0) || seconds > kLongestWaitSeconds) {
        problem("wait wants a number of seconds from 0 to 3600, not \"" + (w.size() > 1 ? line.substr(5) : "") + "\"");
        return std::nullopt;
    }
    return seconds;
}

// ---- Banners

std::string AppDriver::areaName(const AdViewController* area) const {
    // The area is matched by address alone. While the main screen cannot be reached yet, the
    // answer is "other".
    auto c = controller();
    if (c && c->adMagnifierController().get() == area) return "magnifier";
    if (c && c->adMirrorController().get() == area) return "mirror";
    if (c && c->adFlashController().get() == area) return "flashlight";
    return "other";
}

void AppDriver::bannerEvent(const AdViewController& area, AdViewController::Event what, const std::string& detail) {
    using Event = AdViewController::Event;
    // Keeps the latest event of each area; bannersPending reads it to tell a load under way from
    // an answered one.
    bannerStates_[&area] = what;
    const std::string name = "banner (" + areaName(&area) + "): ";
    switch (what) {
    case Event::Requested: break;  // each area's first request, made while the screen is built
    case Event::Refreshed: event(name + "refreshed (30-second reload)"); break;
    case Event::Retried: event(name + "retried"); break;
    case Event::Received: event(name + "received"); break;
    case Event::Failed: event(name + "failed \u2192 house ad (" + detail + ")"); break;
    }
    // An answer ends the area's watch. The other three events are loads and start one, including
    // the first request, which is not printed above.
    if (what == Event::Received || what == Event::Failed) bannerPendingSince_.erase(&area);
    else watchBannerLoad(area);
}

void AppDriver::watchBannerLoad(const AdViewController& area) {
    // The start time also identifies the watch: the timer below compares it to learn whether the
    // load it was set for is still the one waited for.
    const double since = Clock::current()->monotonic();
    // Later loads of an area still waiting keep the oldest one's watch.
    if (!bannerPendingSince_.try_emplace(&area, since).second) return;
    // Held weakly, so that a timer set for a minute does not keep a finished driver alive. The
    // area itself is captured only as an address, to be compared and never followed.
    std::weak_ptr<AppDriver> weak = weak_from_this();
    // The area is named when the minute is over: the first loads are made while
    // the main screen is built, before it can tell its areas apart.
    runOnMainAfter(Seconds(kBannerAnswerSeconds), [weak, key = &area, since] {
        auto self = weak.lock();
        if (!self) return;
        auto pending = self->bannerPendingSince_.find(key);
        // A load at second 100 answered at 101 and a new one at 130 make the timer of second 160
        // find 130 and leave; the new load has a timer of its own, due at 190.
        if (pending == self->bannerPendingSince_.end() || pending->second != since) return;
        // Its next load starts a watch of its own.
        self->bannerPendingSince_.erase(pending);
        self->problem("banner (" + self->areaName(key) + "): neither received nor failed within a minute of its load");
    });
}

bool AppDriver::bannersPending() const {
    auto c = controller();
    if (!c) return false;
    for (const auto& area : {c->adMagnifierController(), c->adMirrorController(), c->adFlashController()}) {
        // Only areas on the screen now showing can hold up a step's report; the others may go on
        // loading unseen.
        if (!area || !onScreen(area->view())) continue;
        auto state = bannerStates_.find(area.get());
        if (state == bannerStates_.end()) continue;  // it asked before this run watched it
        // Requested, Refreshed and Retried mean that a load was made and its answer is still due.
        if (state->second != AdViewController::Event::Received && state->second != AdViewController::Event::Failed)
            return true;
    }
    return false;
}

bool AppDriver::tapButton(const std::string& name) {
    auto c = controller();
    if (!c) return problem("the app has no main screen");
    std::vector<std::shared_ptr<Button>> candidates;
    // Screens have their own button for the same job, so one name stands for several buttons; the
    // first one on screen is tapped.
    if (name == "flashlight") candidates = {c->magnifierFlashButton(), c->mirrorModeFlashButton()};
    else if (name == "mirror") candidates = {c->magnifierMirrorButton(), c->flashMirrorButton()};
    else if (name == "magnifier") candidates = {c->overlayRightButton(), c->flashMagnifierButton()};
    else if (name == "torch") candidates = {c->magnifierOnOffButton(), c->onOffButton()};
    else if (name == "store") candidates = {c->magnifierStoreButton(), c->mirrorStoreButton(), c->flashStoreButton()};
    else return problem("no button called \"" + name + "\" (buttons: magnifier, mirror, flashlight, torch, store)");
    for (const auto& button : candidates) {
        if (!onScreen(button)) continue;
        auto window = button->window();
        // A note and no problem: the tap is still sent, so the timeline shows what a user would
        // get.
        if (!button->isEnabled()) event("the " + name + " button is disabled");
        // A null view converts to the window's coordinates. The tap goes to the window at the
        // button's centre instead of calling the button's action directly.
        const Rect frame = button->convertRectToView(button->bounds(), nullptr);
        window->tap({frame.midX(), frame.midY()});
        return true;
    }
    return problem("the " + modeName(c->iFeature()) + " screen has no " + name + " button");
}

bool AppDriver::tapZoom(const std::string& argument) {
    auto c = controller();
    if (!c) return problem("the app has no main screen");
    char* end = nullptr;
    const long index = std::strtol(argument.c_str(), &end, 10);
    for (const auto& control : {c->magnifierSegmentedControl(), c->segmentedControl()}) {
        if (!onScreen(control)) continue;
        // Tested inside the loop because the range depends on the control that is on screen. With
        // five segments the numbers 0 to 4 pass, and "2x" fails on the character left over.
        if (argument.empty() || *end != '\0' || index < 0 || index >= static_cast<long>(control->numberOfSegments()))
            return problem("zoom wants a segment from 0 to " + std::to_string(control->numberOfSegments() - 1) +
                           ", not \"" + argument + "\"");
        const Rect bounds = control->bounds();
        const double segment = bounds.width() / static_cast<double>(control->numberOfSegments());
        // The half aims at the middle of the segment, away from its borders. Of four segments on a
        // width of 200, number 3 is tapped at 50 × 3.5 = 175.
        const Point local{bounds.minX() + segment * (static_cast<double>(index) + 0.5), bounds.midY()};
        const Point inWindow = control->convertPointToView(local, nullptr);
        control->window()->tap(inWindow);
        return true;
    }
    return problem("the " + modeName(c->iFeature()) + " screen has no zoom control");
}

bool AppDriver::answerAlert(const std::string& answer) {
    // An alert controller on top of the window (a page's alert(), shown by
    // its ad) is answered like the app's own alerts; the step names the
    // button, so whichever alert has it is answered, the one on top first.
    auto sheet = AlertController::visibleAlertController();
    const auto alerts = AlertView::visibleAlertViews();
    if (!sheet && alerts.empty()) return problem("no alert is showing");
    if (sheet && !sheet->acceptsTaps()) {
        // The platform takes no answer then ("Attempt to dismiss during a transition").
        return problem("the alert \"" + sheet->title() + "\" is still " +
                       (sheet->isBeingDismissed() ? "being dismissed" : "being presented") + ": not answered");
    }
    // A title the alert controller does not have falls through to the app's own alerts below.
    if (sheet && sheet->tapActionWithTitle(answer)) {
        if (sheet->presentingViewController() && !sheet->isBeingDismissed())
            return problem("the alert \"" + sheet->title() + "\" took the answer but stays: not dismissed");
        event("alert answered: \"" + answer + "\"");
        return true;
    }
    // Walks from the last alert to the first, since the last one shown lies on top.
    for (auto alert = alerts.rbegin(); alert != alerts.rend(); ++alert) {
        if ((*alert)->tapButtonWithTitle(answer)) {
            event("alert answered: \"" + answer + "\"");
            return true;
        }
    }
    std::string titles;
    // The message lists the buttons of the top alert only. In the other branch `alerts` cannot be
    // empty, because the method returned earlier when neither kind was showing.
    if (sheet) {
        for (const auto& action : sheet->actions()) titles += (titles.empty() ? "" : ", ") + action->title();
    } else {
        const auto& alert = alerts.back();
        for (long i = 0; i < alert->numberOfButtons(); ++i) titles += (i ? ", " : "") + alert->buttonTitleAtIndex(i);
    }
    return problem("the alert has no button \"" + answer + "\" (buttons: " + titles + ")");
}

void AppDriver::playAlertStep(std::size_t index, const std::string& answer, double waited) {
    auto sheet = AlertController::visibleAlertController();
    // Looks again every 0.05 seconds for up to 5 seconds, fetching the alert anew each time. When
    // the time is up answerAlert is called regardless and reports that the alert is still in
    // transition.
    if (sheet && !sheet->acceptsTaps() && waited < kAlertTransitionWaitSeconds) {
        auto self = shared_from_this();
        runOnMainAfter(Seconds(kSettleSeconds), [self, index, answer, waited] {
            DispatchQueue::main()->async([self, index, answer, waited] {
                self->playAlertStep(index, answer, waited + kSettleSeconds);
            });
        });
        return;
    }
    // Only an alert controller leaves with a transition to wait out. After a failed answer, or one
    // given when no controller was up, the step is reported at once.
    if (answerAlert(answer) && sheet) {
        finishAlertStep(index, sheet, 0);
        return;
    }
    afterStep(index, steps_[index - 1], 0);
}

// The answered alert goes (its dismissal takes a moment): the next step must
// not find it on its way out.
void AppDriver::finishAlertStep(std::size_t index, const std::weak_ptr<AlertController>& answered, double waited) {
    // Held weakly, so this wait does not keep the dismissed alert alive. An alert that no longer
    // exists counts as gone.
    auto alert = answered.lock();
    if (alert && alert->presentingViewController()) {
        if (waited < kAlertTransitionWaitSeconds) {
            auto self = shared_from_this();
            runOnMainAfter(Seconds(kSettleSeconds), [self, index, answered, waited] {
                DispatchQueue::main()->async([self, index, answered, waited] {
                    self->finishAlertStep(index, answered, waited + kSettleSeconds);
                });
            });
            return;
        }
        // The time is up: the problem is counted, and the run still goes on to the report.
        problem("the alert \"" + alert->title() + "\" is still showing after its answer");
    }
    afterStep(index, steps_[index - 1], 0);
}

Dictionary AppDriver::shortcutUserInfo(const std::string& keys) {
    Dictionary info;
    // "mirror,zoom" gives both keys the value true. Empty pieces, as from a doubled or trailing
    // comma, are skipped.
    for (const auto& key : components(keys, ","))
        if (!key.empty()) info.set(key, Value(true));
    return info;
}

bool AppDriver::quickAction(const std::string& keys) {
    const Dictionary info = keys == "none" ? Dictionary() : shortcutUserInfo(keys);
    // "none" stands for an item the app has no use for: its type ends in "other" and its info is
    // empty.
    auto item = std::make_shared<ApplicationShortcutItem>("org.kestrane.app." + (keys == "none" ? "other" : keys),
                                                          keys, info);
    Application::sharedApplication()->performShortcutItem(item);
    // The item is handed over either way; the note explains a step that changes nothing on screen.
    if (!KestraneAppDelegate::supportsQuickActions()) event("this OS has no quick actions: nothing happens");
    return true;
}

bool AppDriver::clickLink() {
    auto c = controller();
    if (!c || !c->adWebView()) return problem("the local page is not available");
    if (!onScreen(c->adWebView())) return problem("the local page is not on the " + modeName(c->iFeature()) + " screen");
    // The script clicks the first link that has an address and returns "ok", or returns "none"
    // without one. Anything but "ok" fails the step.
    const std::string result = c->adWebView()->stringByEvaluatingJavaScriptFromString(
        "(function(){var a=document.querySelector('a[href]');if(!a)return 'none';a.click();return 'ok';})()");
    if (result != "ok") return problem("the local page has no link");
    const std::size_t before = Application::sharedApplication()->openedURLs().size();
    // Runs the main loop so the app can act on the click, for 3 seconds at most. Running out of
    // time is not counted as a problem; the list of opened URLs in the report shows the outcome.
    RunLoop::main().runUntil([&] { return Application::sharedApplication()->openedURLs().size() > before; }, 3.0);
    return true;
}

bool AppDriver::purchase(const std::vector<std::string>& w) {
    if (w.size() < 2 || w.size() > 4)
        return problem("purchase wants a product, then optionally a quantity and a price: purchase SKU [QUANTITY [PRICE]]");
    char* end = nullptr;
    const long quantity = w.size() > 2 ? std::strtol(w[2].c_str(), &end, 10) : 1;
    // `end` is set only when a quantity was given, so the word count has to be tested first. "2x",
    // 0 and 11 are all refused.
    if (w.size() > 2 && (*end != '\0' || quantity < 1 || quantity > 10))
        return problem("purchase wants a quantity from 1 to 10, not \"" + w[2] + "\"");
    if (w.size() > 3) {
        // The store now knows the product at that price in US dollars.
        const auto price = Decimal::fromString(w[3]);
        if (!price || price->isNegative()) return problem("purchase wants a price such as 0.99, not \"" + w[3] + "\"");
        // Any earlier entry for the same product goes first, so the catalog holds one price for
        // each identifier. The full list is handed over, which keeps products priced by earlier
        // steps.
        std::erase_if(storeProducts_, [&](const ProductPtr& product) { return product->productIdentifier() == w[1]; });
        storeProducts_.push_back(Product::create(w[1], *price, Locale::create("en_US")));
        ProductsRequest::setCatalog(storeProducts_);
    }
    // Without a price the catalog stays as it is and only the purchase is simulated.
    PaymentQueue::defaultQueue()->simulatePurchase(w[1], quantity);
    event("store: bought " + std::to_string(quantity) + " \u00d7 " + w[1] + (w.size() > 3 ? " at " + w[3] + " USD" : ""));
    return true;
}

bool AppDriver::relaunch() {
    auto app = Application::sharedApplication();
    // A successful execv discards this process's memory, so the events gathered so far have to be
    // written now.
    noteNewAlertsAndURLs();
    out_ << "[" << current_ << "] relaunch: the app quits\n";
    for (const auto& e : events_) out_ << "    " << e << "\n";
    events_.clear();
    // The app quits before the defaults are synchronized, so that settings it stores while
    // quitting are on disk when the new process reads them.
    app->terminate();
    UserDefaults::standard()->synchronize();
    ProgramOptions next = options_;
    // A relaunch at step 5 passes on 6, the first step the new process plays. The problems of this
    // process are added to those it was given, so several relaunches add up.
    next.resumeAt = static_cast<int>(current_) + 1;
    next.earlierProblems = options_.earlierProblems + problems_;
    next.launchShortcut.clear();  // the app is opened from its icon this time
    auto args = programArguments(next);
    // The pointers lead into `args` and `program`, which must stay alive and unchanged until the
    // call. execv needs the closing null pointer to find the end of the list.
    std::vector<char*> argv;
    std::string program = "kestrane";
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Text still in the stream buffers would vanish with the old program image, so every stream is
    // flushed first.
    out_.flush();
    std::cout.flush();
    std::fflush(nullptr);
    // The last chance for the caller to tidy up, since no destructor of this process runs once
    // execv succeeds.
    if (beforeRelaunch_) beforeRelaunch_();
    // On Linux this link names the running program itself, so its path need not be known. execv
    // returns only on failure, which makes the next line the error path.
    execv("/proc/self/exe", argv.data());
    return problem(std::string("cannot start the app again: ") + std::strerror(errno));
}

// ---- Reporting

std::string AppDriver::stateLine() const {
    auto c = controller();
    if (!c || !c->camera()) return "no main screen";
    auto layer = c->camera()->captureVideoPreviewLayer();
    // Read from the preview layer, so the line tells which camera is shown. Without a layer the
    // position is unspecified and reads "none".
    const auto position = layer ? layer->shownPosition() : CaptureDevicePosition::Unspecified;
    const std::string camera = position == CaptureDevicePosition::Back    ? "rear"
                               : position == CaptureDevicePosition::Front ? "front"
                                                                          : "none";
    std::ostringstream line;
    line << "mode: " << modeName(c->iFeature()) << " \u00b7 camera: " << camera
         << " \u00b7 torch: " << (c->camera()->isFlashOn() ? "on" : "off");
    // The zoom is the horizontal scale in the camera view's transform. The flashlight screen has
    // no zoom to report and leaves it out.
    if (c->iFeature() != kModeFlashlight) line << " \u00b7 zoom: " << zoomText(c->cameraView()->transform().a);
    line << " \u00b7 UseCount: " << UserDefaults::standard()->integerForKey(kUseCountKey);
    return line.str();
}

void AppDriver::noteNewAlertsAndURLs() {
    // Alerts already announced are remembered by address, so one that stays up over several steps
    // is not listed again.
    if (auto sheet = AlertController::visibleAlertController();
        sheet && std::find(seenAlerts_.begin(), seenAlerts_.end(), sheet.get()) == seenAlerts_.end()) {
        seenAlerts_.push_back(sheet.get());
        std::string buttons;
        for (const auto& action : sheet->actions()) buttons += " [" + action->title() + "]";
        event("alert: \"" + sheet->title() + "\" \u2014 \"" + sheet->message() + "\"" + buttons);
    }
    for (const auto& alert : AlertView::visibleAlertViews()) {
        if (std::find(seenAlerts_.begin(), seenAlerts_.end(), alert.get()) != seenAlerts_.end()) continue;
        seenAlerts_.push_back(alert.get());
        std::string buttons;
        for (long i = 0; i < alert->numberOfButtons(); ++i) buttons += " [" + alert->buttonTitleAtIndex(i) + "]";
        event("alert: \"" + alert->title() + "\" \u2014 \"" + alert->message() + "\"" + buttons);
    }
    const auto& urls = Application::sharedApplication()->openedURLs();
    // seenURLs_ is an index into the app's list and moves on with each entry, so the next report
    // starts after the last URL listed here.
    for (; seenURLs_ < urls.size(); ++seenURLs_) event("opened outside the app: " + urls[seenURLs_]);
    if (pingSource_)
        for (const auto& line : pingSource_()) event("pinged: " + line);
}

void AppDriver::report(int index, const std::string& label) {
    // Comes before the printing, so that alerts and URLs the step brought up are listed under that
    // step and not under the next.
    noteNewAlertsAndURLs();
    out_ << "[" << index << "] " << label << "\n";
    out_ << "    " << stateLine() << "\n";
    for (const auto& e : events_) out_ << "    " << e << "\n";
    events_.clear();
    if (!options_.screenshots.empty()) {
        char name[32];
        // Two digits keep the files in step order up to 99: step 3, "tap torch", becomes
        // "03-tap-torch.png".
        std::snprintf(name, sizeof name, "%02d-", index);
        const std::string path = options_.screenshots + "/" + name + fileSafe(label) + ".png";
        std::string error;
        if (saveScreenshot(path, error)) {
            ++screenshots_;
            out_ << "    screenshot: " << path << "\n";
        } else {
            // Counted and written directly. The events are already printed and cleared, so
            // problem() would make this line appear under the next step.
            ++problems_;
            out_ << "    problem: no screenshot: " << error << "\n";
        }
    }
    // Lets a reader follow the timeline while the run is still going.
    out_.flush();
}

bool AppDriver::saveScreenshot(const std::string& path, std::string& error) const {
    std::error_code ec;
    // The error code only keeps this call from throwing. A folder that could not be made shows up
    // as a failed write below.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto screen = Screen::mainScreen();
    auto shot = screen->snapshotKeyWindow();
    if (!shot) {
        error = "no window on screen";
        return false;
    }
    const Size size = screen->bounds().size;
    auto context = GraphicsContext::createImageContext(size, true, screen->scale());
    context->drawImage(shot, {{0, 0}, size});
    const auto alerts = AlertView::visibleAlertViews();
    // Alert views are painted over the window's picture here. Only the last one is drawn, the same
    // one that answerAlert tries first.
    if (!alerts.empty()) drawAlert(*context, *alerts.back(), size);
    Error failure;
    if (!context->writePNG(path, &failure)) {
        error = failure.localizedDescription();
        return false;
    }
    return true;
}
