/*
 * Turns the command line into a ProgramOptions and back again. parseProgramOptions sorts each
 * argument into one of four kinds: a switch, a text value, the screen size or a small internal
 * count. It writes through pointers straight into the caller's struct. programArguments walks the
 * same fields the other way, so that parsing its result gives the settings again. An option that
 * must survive a relaunch therefore needs an entry in both functions, and one for users also a
 * line in programUsage.
 */
#include "app/ProgramOptions.h"

#include "platform/foundation/Text.h"

#include <cstdlib>
#include <functional>
#include <map>

namespace {

// Accepts WIDTHxHEIGHT and writes width and height only once both have passed, so a bad text
// leaves the old size whole.
bool parseScreen(const std::string& text, double& width, double& height) {
    const auto x = text.find('x');
    if (x == std::string::npos) return false;
    char* end = nullptr;
    const double w = platform::stringToDouble(text.c_str(), &end);
    // The width must end exactly at the first 'x': in "375x667" that is index 3, while "37 5x667"
    // stops early and fails.
    if (end != text.c_str() + x) return false;
    const double h = platform::stringToDouble(text.c_str() + x + 1, &end);
    // The ranges are tested in negated form so that a NaN, for which every comparison is false, is
    // refused as well.
    if (*end != '\0' || !(w >= 100 && w <= 4000) || !(h >= 100 && h <= 4000)) return false;
    width = w;
    height = h;
    return true;
}

// %g drops trailing zeros, so 375.0 becomes "375" and 4000.0 becomes "4000", a form parseScreen
// reads back.
std::string formatNumber(double value) { return platform::format("%g", {value}); }

} // namespace

// The internal options --resume-at and --earlier-problems are parsed below but deliberately absent
// from this text.
std::string programUsage() {
    return "usage: kestrane [options]\n"
           "Runs the app on the simulated phone, plays a scenario of user actions and prints what a person\n"
           "would notice (mode, camera, torch, zoom, alerts, opened URLs, sounds).\n"
           "\n"
           "  --container DIR       the app's container (default: a directory in the build tree)\n"
           "  --screenshots DIR     save a PNG of the screen after each step\n"
           "  --script FILE         play the steps in FILE (one a line) instead of the default tour\n"
           "  --os VERSION          the OS version of the phone (e.g. 10.3, 8.4)\n"
           "  --screen WxH          the screen size in points, portrait (e.g. 375x667)\n"
           "  --no-front-camera     the phone has no front camera\n"
           "  --no-rear-camera      the phone has no rear camera\n"
           "  --no-torch            the rear camera has no torch\n"
           "  --camera-fails        the cameras cannot be opened\n"
           "  --torch-lock-fails    the camera refuses to be locked for configuration\n"
           "  --no-quick-actions    the OS lacks the quick-action class\n"
           "  --launch-shortcut K   launch through a quick action whose user info has the keys K\n"
           "                        (comma separated: flashlight, magnifier, mirror)\n"
           "  --ad-server URL       the ad servers' base URL (sets KESTRANE_ADS_BASE_URL)\n"
           "  --trust-cert PEM      extra trusted certificates (sets KESTRANE_TRUSTED_CERTS)\n"
           "  --verbose             show every log line in the timeline\n"
           "  --help                this text\n"
           "\n"
           "Script steps:\n"
           "  tap BUTTON            tap a button of the current screen: magnifier, mirror, flashlight,\n"
           "                        torch, store\n"
           "  zoom N                tap segment N (0-3: 1x, 2x, 4x, 8x) of the current zoom control\n"
           "  alert ANSWER          answer the alert on screen, the app's or an ad's, with the button titled\n"
           "                        ANSWER (Yes, Later; OK for an ad's)\n"
           "  shortcut K[,K...]     a home-screen quick action whose user info has the keys K ('none': empty)\n"
           "  link                  click the link of the local page (flashlight screen)\n"
           "  wait SECONDS          let the app run on its own for that long (real time; banners reload\n"
           "                        every 30 seconds)\n"
           "  purchase SKU [N [P]]  the user buys N (1-10, default 1) of the product SKU in the app's\n"
           "                        store; with a price P the store knows the product at P US dollars\n"
           "  relaunch              quit the app and start it again with the same container\n"
           "  # ...                 a comment; blank lines are skipped\n";
}

// Fields are set as the arguments are read, so after a failure the options may be partly filled
// and should not be used. A repeated value option keeps the last value given.
bool parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& o, std::string& error) {
    // These take no value and can only turn a field on; the defaults in ProgramOptions are all
    // false.
    const std::map<std::string, bool*> switches{
        {"--no-front-camera", &o.noFrontCamera}, {"--no-rear-camera", &o.noRearCamera},
        {"--no-torch", &o.noTorch},              {"--camera-fails", &o.cameraFails},
        {"--torch-lock-fails", &o.torchLockFails}, {"--no-quick-actions", &o.noQuickActions},
        {"--verbose", &o.verbose},               {"--help", &o.help},
    };
    const std::map<std::string, std::string*> values{
        {"--container", &o.container}, {"--screenshots", &o.screenshots}, {"--script", &o.scriptPath},
        {"--os", &o.osVersion},        {"--launch-shortcut", &o.launchShortcut},
        {"--ad-server", &o.adServer},  {"--trust-cert", &o.trustCert},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        // Only the first '=' splits, so "--script=a=b.txt" gives the name "--script" and the value
        // "a=b.txt". Arguments without leading dashes stay whole.
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            // Kept apart from the value itself, so that "--script=" counts as an empty value and
            // does not swallow the next argument.
            inlineValue = true;
        }
        // A switch with an inline value, such as "--verbose=1", does not match here and ends as an
        // unknown option.
        if (auto s = switches.find(name); s != switches.end() && !inlineValue) {
            *s->second = true;
            continue;
        }
        // Internal counts a relaunch hands to the new process.
        const std::map<std::string, std::pair<int*, const char*>> counts = {
            {"--resume-at", {&o.resumeAt, "a step number"}}, {"--earlier-problems", {&o.earlierProblems, "a count"}}};
        // Decided before a value is fetched, so that a misspelt last option is reported as unknown
        // and not as lacking a value.
        const bool takesValue = values.count(name) || name == "--screen" || counts.count(name);
        if (!takesValue) {
            error = "unknown option " + args[i];
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            // Steps the loop index too, so the value is not read again as an option. It is taken
            // as it stands, even with leading dashes.
            value = args[++i];
        }
        if (name == "--screen") {
            if (!parseScreen(value, o.screenWidth, o.screenHeight)) {
                error = "--screen wants WIDTHxHEIGHT in points (100 to 4000), not " + value;
                return false;
            }
        } else if (auto count = counts.find(name); count != counts.end()) {
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            // An empty text needs its own test, because strtol then leaves end on the terminator
            // as if all had been read. "12a" stops at the 'a', and an overflowing number comes
            // back as LONG_MAX or LONG_MIN, outside the range; what passes fits an int.
            if (value.empty() || *end != '\0' || number < 0 || number > 100000) {
                error = name + " wants " + count->second.second + ", not " + value;
                return false;
            }
            *count->second.first = static_cast<int>(number);
        } else {
            // Empty text stands for the default in these fields, so it is refused as an explicit
            // value. The lookup below cannot throw, since takesValue and the two branches above
            // leave only names in the map.
            if (value.empty()) {
                error = name + " needs a value";
                return false;
            }
            *values.at(name) = value;
        }
    }
    return true;
}

std::vector<std::string> programArguments(const ProgramOptions& o) {
    std::vector<std::string> args;
    // Adds the name and value as two separate arguments, and skips an empty value, which the
    // parser would refuse.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) args.insert(args.end(), {name, value});
    };
    add("--container", o.container);
    add("--screenshots", o.screenshots);
    add("--script", o.scriptPath);
    add("--os", o.osVersion);
    // Testing the width is enough, because parseScreen sets both sides together. A 375 by 667
    // screen gives "--screen", "375x667".
    if (o.screenWidth > 0) args.insert(args.end(), {"--screen", formatNumber(o.screenWidth) + "x" + formatNumber(o.screenHeight)});
    // The help switch is left out: the program prints its usage and exits before any relaunch
    // could happen.
    const std::pair<bool, const char*> flags[] = {
        {o.noFrontCamera, "--no-front-camera"}, {o.noRearCamera, "--no-rear-camera"}, {o.noTorch, "--no-torch"},
        {o.cameraFails, "--camera-fails"},      {o.torchLockFails, "--torch-lock-fails"},
        {o.noQuickActions, "--no-quick-actions"}, {o.verbose, "--verbose"}};
    for (const auto& [set, name] : flags)
        if (set) args.emplace_back(name);
    add("--launch-shortcut", o.launchShortcut);
    add("--ad-server", o.adServer);
    add("--trust-cert", o.trustCert);
    // Step 0 is a valid place to resume, so only the default of -1 is left out; the parser would
    // refuse a negative number.
    if (o.resumeAt >= 0) args.insert(args.end(), {"--resume-at", std::to_string(o.resumeAt)});
    if (o.earlierProblems > 0) args.insert(args.end(), {"--earlier-problems", std::to_string(o.earlierProblems)});
    return args;
}
