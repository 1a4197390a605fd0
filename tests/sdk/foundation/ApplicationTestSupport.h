#pragma once
// The application in the background for a test's scope: launched first when
// the test process has not launched it, and back in the foreground at the
// scope's end, also when a failed assertion ends the test early.
#include "platform/ui/Application.h"
#include "sdk/foundation/DVAApplication.h"

namespace applicationtest {

class ApplicationInBackground {
public:
    ApplicationInBackground() {
        auto application = platform::Application::sharedApplication();
        if (!application->hasLaunched()) application->launch();
        DVAApplication::sharedInstance()->appDidFinishLaunching();
        application->enterBackground();
    }
    ~ApplicationInBackground() {
        auto application = platform::Application::sharedApplication();
        if (application->applicationState() == platform::ApplicationState::Background) application->enterForeground();
    }
    ApplicationInBackground(const ApplicationInBackground&) = delete;
    ApplicationInBackground& operator=(const ApplicationInBackground&) = delete;
};

} // namespace applicationtest
