#include "platform/web/PageRequests.h"

#include "platform/dispatch/DispatchQueue.h"

#include <webkit2/webkit2.h>

#include <deque>
#include <utility>

namespace platform {

namespace {
constexpr const char* kRecordKey = "kestrane-page-requests";
} // namespace

// The places of the page's requests, shared with their tickets, which may
// outlive the engine view.
struct PageRequests::State : std::enable_shared_from_this<State> {
    struct Place {
        std::weak_ptr<State> state;
        bool underWay = false;
        ~Place() {
            if (auto alive = state.lock()) alive->left(underWay);
        }
    };
    struct Waiting {
        std::weak_ptr<Place> place;
        std::function<void()> start;
    };

    std::size_t underWay = 0;
    std::size_t waiting = 0;  // live ones: a request the engine gave up while it waited leaves at once
    std::deque<Waiting> queue;
    bool turnQueued = false;

    void left(bool wasUnderWay) {
        if (!wasUnderWay) {
            --waiting;
            return;
        }
        --underWay;
        if (queue.empty() || turnQueued) return;
        // Started from the main loop: a request ends inside the engine's and
        // the loading system's callbacks.
        turnQueued = true;
        DispatchQueue::main()->async([weak = weak_from_this()] {
            if (auto state = weak.lock()) state->startWaiting();
        });
    }

    void startWaiting() {
        turnQueued = false;
        while (underWay < kUnderWay && !queue.empty()) {
            Waiting next = std::move(queue.front());
            queue.pop_front();
            auto place = next.place.lock();
            if (!place) continue;  // already counted out when it went
            place->underWay = true;
            --waiting;
            ++underWay;
            next.start();
        }
    }
};

PageRequests* PageRequests::of(_WebKitWebView* view) {
    return view ? static_cast<PageRequests*>(g_object_get_data(G_OBJECT(view), kRecordKey)) : nullptr;
}

void PageRequests::watch(_WebKitWebView* view) {
    g_object_set_data_full(G_OBJECT(view), kRecordKey, new PageRequests(std::make_shared<State>()),
                           [](gpointer record) { delete static_cast<PageRequests*>(record); });
}

PageRequests::Ticket PageRequests::take(std::function<void()> start, bool* tooMany) {
    if (tooMany) *tooMany = false;
    if (admission_ && !admission_()) {
        ++work_.refused;
        return nullptr;
    }
    // A place counts out of the state when it goes: made only for a request taken.
    const auto takePlace = [&] {
        auto place = std::make_shared<State::Place>();
        place->state = state_;
        return place;
    };
    if (state_->underWay < kUnderWay && state_->queue.empty()) {
        auto place = takePlace();
        place->underWay = true;
        ++state_->underWay;
        ++work_.taken;
        start();
        return place;
    }
    if (state_->waiting >= kWaiting) {
        if (tooMany) *tooMany = true;
        ++work_.refused;
        return nullptr;
    }
    // The places of requests given up while they waited go, now and then, so
    // that a page that asks and gives up again and again grows nothing.
    if (state_->queue.size() >= state_->waiting + kWaiting)
        std::erase_if(state_->queue, [](const State::Waiting& entry) { return entry.place.expired(); });
    auto place = takePlace();
    ++state_->waiting;
    ++work_.taken;
    state_->queue.push_back({place, std::move(start)});
    return place;
}

std::size_t PageRequests::underWay() const { return state_->underWay; }
std::size_t PageRequests::waiting() const { return state_->waiting; }

} // namespace platform
