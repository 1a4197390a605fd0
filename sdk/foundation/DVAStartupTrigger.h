#pragma once
// The SDK's start-up as the code below the start-up floor reaches it: one
// trigger, set at load by the start-up code (DVAStartup, which runs the
// start-up activities), and pulled by whatever starts the SDK — the end of
// launching, the first slot, the first request. Whichever comes first starts
// it; the activities run once per process, on the main thread.
#include <functional>

// Sets what DVAStartEarlyActivities runs; the start-up code sets it once, at load.
void DVASetStartupTrigger(std::function<void()> trigger);

// Runs the start-up activities unless they have run or are running: at once
// on the main thread, else queued to it. Does nothing while no trigger is
// set. Any thread.
void DVAStartEarlyActivities();
