#pragma once
// DVAMRAIDEventHandling: what tells an MRAID ad's page about its
// environment (screen, features, readiness, visibility, position) and about
// the errors of the actions it asked for. The slot is the handler of its
// ads (DVAAd::MRAIDEventHandler, held weakly); the opener, the MRAID message
// handler and the resize presenter report errors through it.
// Main thread only.
#include "platform/ui/View.h"

#include <memory>
#include <string>

class DVAMRAIDEventHandling {
public:
    virtual ~DVAMRAIDEventHandling() = default;
    virtual void MRAIDAdDidLoad() = 0;
    virtual void MRAIDAdDidUnload() = 0;
    virtual void updateVisibility(bool visible) = 0;
    virtual void updatePositionFromView(const std::shared_ptr<platform::View>& view) = 0;
    virtual void notifyOrientationToMRAIDCreative() = 0;
    // The page hears "onError" with the message and the MRAID action that failed.
    virtual void handleErrorAction(const std::string& message, const std::string& action) = 0;
};
