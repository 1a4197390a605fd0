#pragma once
// DVAStartup: how the SDK starts. The host application never calls the SDK
// to start it, so the SDK starts itself when the program loads, before main,
// as a framework does: DVASDKStartAtLoad (below) registers the SDK's classes
// by name (the one table in DVACategories.cpp), sets the start-up trigger
// (DVAStartupTrigger.h) and the other doors through which the lower floors
// reach the higher ones, and has DVAStartup observe the application's
// did-finish-launching notification. That notification, the first slot and
// the first request each pull the trigger; whichever comes first runs the
// start-up activities, once, on the main thread.
//
// This is the SDK's top floor: it may use every other part of the SDK, and
// nothing below it includes it.
#include <functional>
#include <string_view>

class DVAStartup {
public:
    // The load step: observes the application's did-finish-launching
    // notification, whose block (on the main operation queue) records the
    // launch with DVAApplication and pulls the start-up trigger. Runs once;
    // the observer is never removed.
    static void load();
    // The one-time start-up activities, in order; what the start-up trigger
    // runs. Off the main thread it is queued to the main thread. Later calls,
    // and calls made while it runs, do nothing.
    static void runEarlyActivities();
    // Test support: hears the name of each start-up activity as it runs.
    static void setEarlyActivityObserverForTesting(std::function<void(std::string_view)> observer);
};

// Keeps the category and class linking object in the program.
void DVALinkCategories();

// The SDK's one entry at load, called by a static initialiser before main:
// registers the SDK's classes by name (DVACategories::registerClasses), sets
// the start-up trigger and the lower floors' other doors, and has DVAStartup
// observe the end of launching (DVAStartup::load). Runs once; later calls do
// nothing. C linkage: the SDK's library names it to the linker, so that every
// program linking the SDK keeps this object file and with it the static
// initialiser (sdk/CMakeLists.txt).
extern "C" void DVASDKStartAtLoad();
