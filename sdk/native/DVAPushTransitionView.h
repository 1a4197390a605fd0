#pragma once
// DVAPushTransitionView: shows one of several views at a time and, after each
// presentation time plus animation time, pushes the next one in from the top,
// cycling without end. The AdChoices badge uses it to cycle its icons.
//
// Every change of the views or of the times starts a new generation; a step
// scheduled under an older generation, or after the view has gone, is
// dropped, so quick successive changes leave one running cycle. The platform
// layer draws no layer animations: the push transition of the last step is
// kept as a record (`lastTransition`) of what the clipping view's layer was given.
//
// Threads: main thread only; steps run on the main run loop after a delay on
// the clock (platform::runOnMainAfter), so a manual clock drives the cycle.
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr double kDVAPushTransitionDefaultPresentationDuration = 4.0;
inline constexpr double kDVAPushTransitionDefaultAnimationDuration = 1.0;
inline constexpr const char* kDVAPushTransitionAnimationKey = "PushNewView";

class DVAPushTransitionView : public platform::View {
public:
    // The transition a step adds to the clipping view's layer.
    struct Transition {
        std::string type;     // "push"
        std::string subtype;  // "fromTop"
        std::string timing;   // "easeInEaseOut"
        std::string key;      // "PushNewView"
        double duration = 0;
    };

    static std::shared_ptr<DVAPushTransitionView> create(const platform::Rect& frame = {});
    std::string className() const override { return "DVAPushTransitionView"; }

    void setViews(const std::vector<platform::ViewPtr>& views);
    void setAnimationDuration(double seconds);
    void setPresentationDuration(double seconds);
    void setCurrentView(const platform::ViewPtr& view);
    // Schedules the next step when there are at least two views.
    void dispatchAnimation();
    // Schedules the following step, then shows the next view with a push from the top.
    void animate();

    const std::vector<platform::ViewPtr>& views() const { return views_; }
    const platform::ViewPtr& clippingView() const { return clippingView_; }
    const platform::ViewPtr& currentView() const { return currentView_; }
    std::size_t currentViewIndex() const { return currentViewIndex_; }
    double presentationDuration() const { return presentationDuration_; }
    double animationDuration() const { return animationDuration_; }
    std::int64_t animationGroupIdentifier() const { return animationGroupIdentifier_; }
    // How many steps ran, and the transition of the last one.
    std::size_t animationCount() const { return animationCount_; }
    const Transition& lastTransition() const { return lastTransition_; }

private:
    explicit DVAPushTransitionView(const platform::Rect& frame);

    void commonInit();

    std::vector<platform::ViewPtr> views_;
    platform::ViewPtr clippingView_;
    platform::ViewPtr currentView_;
    std::size_t currentViewIndex_ = 0;
    double presentationDuration_ = kDVAPushTransitionDefaultPresentationDuration;
    double animationDuration_ = kDVAPushTransitionDefaultAnimationDuration;
    std::int64_t animationGroupIdentifier_ = 0;
    std::size_t animationCount_ = 0;
    Transition lastTransition_;
};
