#pragma once
// ProgramOptions: the `kestrane` program's command line.
#include <optional>
#include <string>
#include <vector>

struct ProgramOptions {
    std::string container;          // the app container ("" = the default)
    std::string screenshots;        // where PNGs go ("" = none)
    std::string scriptPath;         // steps to play ("" = the default tour)
    std::string osVersion;          // "" = the device model's default
    double screenWidth = 0, screenHeight = 0;  // portrait points; 0 = default
    bool noFrontCamera = false;
    bool noRearCamera = false;
    bool noTorch = false;
    bool cameraFails = false;       // the cameras cannot be opened
    bool torchLockFails = false;    // the camera refuses configuration locks
    bool noQuickActions = false;    // the shortcut item class is missing (older OS)
    std::string launchShortcut;     // keys of a quick action given at launch ("flashlight,mirror")
    std::string adServer;           // sets KESTRANE_ADS_BASE_URL
    std::string trustCert;          // sets KESTRANE_TRUSTED_CERTS
    bool verbose = false;           // every log line in the timeline
    bool help = false;
    int resumeAt = -1;              // internal: the step a relaunch continues from
    int earlierProblems = 0;        // internal: problems reported before a relaunch
};

// Parses the arguments after the program name. False with a message on a bad one.
bool parseProgramOptions(const std::vector<std::string>& args, ProgramOptions& options, std::string& error);
std::string programUsage();
// The arguments that reproduce `options` (used by the relaunch step).
std::vector<std::string> programArguments(const ProgramOptions& options);
