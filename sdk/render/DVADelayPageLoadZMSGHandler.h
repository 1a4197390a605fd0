#pragma once
// DVADelayPageLoadZMSGHandler: "delayPageLoaded" lets the page hold back the
// report that it has loaded. "start" raises the delay count, "stop" lowers
// it (never below 0), "cancel" tells the delegate the load was cancelled,
// drops the delegate and clears the count. Each change of the count is told
// to the delegate. The work runs on a later main-queue turn than the
// message, in arrival order. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <cstdint>
#include <memory>

class DVADelayPageLoadZMSGHandler;

class DVADelayLoadDelegate {
public:
    virtual ~DVADelayLoadDelegate() = default;
    virtual void loadHandlerDidChangeDelayFromTo(const std::shared_ptr<DVADelayPageLoadZMSGHandler>& handler,
                                                 std::int64_t oldCount, std::int64_t newCount) = 0;
    virtual void loadHandlerDidCancel(const std::shared_ptr<DVADelayPageLoadZMSGHandler>& handler) = 0;
};

class DVADelayPageLoadZMSGHandler : public DVAZMSGHandler {
public:
    // nullptr without a delegate.
    static std::shared_ptr<DVADelayPageLoadZMSGHandler> createWithDelegate(const std::shared_ptr<DVADelayLoadDelegate>& delegate);

    std::shared_ptr<DVADelayLoadDelegate> delegate() const { return delegate_.lock(); }
    std::int64_t delayCount() const { return delayCount_; }
    // New content: the count starts again from 0, reporting to the given delegate.
    void resetWithDelegate(const std::shared_ptr<DVADelayLoadDelegate>& delegate);

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDelayPageLoadWithArguments(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void handleDelayLoadWithParameters(const platform::Dictionary& parameters);
    std::string className() const override { return "DVADelayPageLoadZMSGHandler"; }

private:
    DVADelayPageLoadZMSGHandler() = default;

    std::shared_ptr<DVADelayPageLoadZMSGHandler> selfHandler() {
        return std::static_pointer_cast<DVADelayPageLoadZMSGHandler>(shared_from_this());
    }
    std::weak_ptr<DVADelayLoadDelegate> delegate_;
    std::int64_t delayCount_ = 0;
    // Bumped by a reset: work queued for earlier content is dropped.
    std::uint64_t generation_ = 0;
};
