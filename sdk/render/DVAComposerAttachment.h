#pragma once
// DVAComposerAttachment: what the mail and message composer delegate proxies
// share: the attached composer, whose delegate is the proxy while attached,
// and the proxy's hold on itself for as long as a composer is attached.
// Main thread.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Object.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>

template <class Composer, class Delegate>
class DVAComposerAttachment {
public:
    using SetDelegate = void (Composer::*)(const std::shared_ptr<Delegate>&);

    const std::shared_ptr<Composer>& composer() const { return composer_; }
    bool isHoldingProxy() const { return strongProxy_ != nullptr; }

    // Attaches `composer` (null detaches) for `proxy`; the same composer again changes nothing.
    void attach(const std::shared_ptr<Composer>& composer, const std::shared_ptr<Delegate>& proxy,
                platform::ObjectPtr proxyObject, SetDelegate setDelegate) {
        if (composer == composer_) return;
        if (composer_) {
            ((*composer_).*setDelegate)(nullptr);
            strongProxy_.reset();
        }
        composer_ = composer;
        if (composer_) {
            ((*composer_).*setDelegate)(proxy);
            strongProxy_ = std::move(proxyObject);
        }
    }

    // The real delegate is gone: on a later main-queue turn the composer's
    // presenting controller dismisses it, then `stop` runs (holding the proxy until then).
    static void dismissThenStop(const std::shared_ptr<Composer>& composer, platform::ObjectPtr proxy,
                                std::function<void()> stop) {
        platform::DispatchQueue::main()->async([composer, proxy, stop = std::move(stop)] {
            auto presenting = composer ? composer->presentingViewController() : nullptr;
            if (presenting) presenting->dismissViewControllerAnimatedCompletion(true, [proxy, stop] { stop(); });
            else stop();
        });
    }

private:
    std::shared_ptr<Composer> composer_;
    platform::ObjectPtr strongProxy_;
};
