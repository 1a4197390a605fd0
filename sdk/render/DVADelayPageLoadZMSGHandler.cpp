/*
 * Handles the page's "delayPageLoaded" message by keeping a count of outstanding delays and
 * telling a delegate about each change or a cancel. The registered action does no work itself: it
 * queues handleDelayLoadWithParameters for a later main-queue turn, stamped with the current
 * generation. A reset between the two turns makes the stamp stale, so the queued work is skipped.
 * The delegate is held weakly, and without one the count still moves but nobody is told.
 */
#include "sdk/render/DVADelayPageLoadZMSGHandler.h"

#include "platform/dispatch/DispatchQueue.h"

#include <limits>

std::shared_ptr<DVADelayPageLoadZMSGHandler> DVADelayPageLoadZMSGHandler::createWithDelegate(
    const std::shared_ptr<DVADelayLoadDelegate>& delegate) {
    if (!delegate) return nullptr;
    auto handler = std::shared_ptr<DVADelayPageLoadZMSGHandler>(new DVADelayPageLoadZMSGHandler());
    handler->delegate_ = delegate;
    return handler;
}

// Bumping the generation matters as much as clearing the count: a "start" queued under generation
// 0 finds generation 1 when it runs and is skipped, so it cannot raise the new content's count.
void DVADelayPageLoadZMSGHandler::resetWithDelegate(const std::shared_ptr<DVADelayLoadDelegate>& delegate) {
    delegate_ = delegate;
    delayCount_ = 0;
    ++generation_;
}

const DVAZMSGActionTable* DVADelayPageLoadZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and shared by all handlers, so the returned pointer stays valid
    // after the call.
    static const DVAZMSGActionTable table{
        {"delayPageLoaded", action(&DVADelayPageLoadZMSGHandler::adViewDelayPageLoadWithArguments)}};
    return &table;
}

void DVADelayPageLoadZMSGHandler::adViewDelayPageLoadWithArguments(const DVAAdViewPtr&,
                                                                   const platform::Dictionary& parameters) {
    std::weak_ptr<DVADelayPageLoadZMSGHandler> weak = selfHandler();
    // The generation is copied now, when the message arrives, not when the block runs; the weak
    // reference lets the handler go while work is waiting.
    platform::DispatchQueue::main()->async([weak, parameters, generation = generation_] {
        auto handler = weak.lock();
        if (handler && handler->generation_ == generation) handler->handleDelayLoadWithParameters(parameters);
    });
}

void DVADelayPageLoadZMSGHandler::handleDelayLoadWithParameters(const platform::Dictionary& parameters) {
    const std::int64_t old = delayCount_;
    // The first key present wins, in the order start, stop, cancel; its value is not looked at.
    if (parameters.find("start")) {
        // A page that starts without end cannot wrap the count around.
        if (delayCount_ == std::numeric_limits<std::int64_t>::max()) return;
        ++delayCount_;
    } else if (parameters.find("stop")) {
        // An unmatched "stop" is ignored and not reported: start, stop, stop gives the delegate 0
        // to 1, then 1 to 0, and nothing for the third.
        if (delayCount_ < 1) return;
        --delayCount_;
    } else if (parameters.find("cancel")) {
        auto delegate = this->delegate();
        // The state is cleared before the delegate is called, so a resetWithDelegate made from
        // inside loadHandlerDidCancel is not overwritten afterwards. The local pointer keeps the
        // delegate alive for the call.
        delegate_.reset();
        delayCount_ = 0;
        if (delegate) delegate->loadHandlerDidCancel(selfHandler());
        return;
    } else {
        return;
    }
    if (auto delegate = this->delegate()) delegate->loadHandlerDidChangeDelayFromTo(selfHandler(), old, delayCount_);
}
