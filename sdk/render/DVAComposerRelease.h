#pragma once
// A mail or message composer that its user can no longer finish (it will not
// be shown, or it was taken off the screen without its finish): its delegate
// proxy stops holding itself and the composer. Other controllers, and
// composers whose delegate is not one of the SDK's proxies, are left alone.
//
// Threads: main thread.
#include "platform/ui/ViewController.h"

void DVAReleaseComposer(const platform::ViewControllerPtr& controller);
