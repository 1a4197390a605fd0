#pragma once
// PageRequests: what one engine web view's page asks of the app through the
// loading system (a UIKit-flavour page's sub-resources, served by the private
// scheme), bounded per page, and what it cost the app so far. It is kept on
// the engine view; a view that gives its engine view up for a new one starts
// again from nothing.
//
// At most kUnderWay of the page's requests are under way at once (handed to
// the loading system: its connections, the URL protocols' work, the stream to
// the engine) and at most kWaiting more wait their turn here, in the order
// they came, having cost nothing but their place; a request past both fails
// at once with "insufficient resources" (URLErrorResourceUnavailable) and the
// page goes on. A request's place is taken from when it is taken until its
// load ends (its ticket goes), whatever ended it: the body read to its end, a
// failure, or the engine giving the request up (a waiting one too).
//
// Why these numbers: a major browser opens at most six connections a host and
// fails what one renderer asks beyond what its outstanding requests may cost
// in memory. An ad's creative asks a few dozen resources at its load, from a
// few hosts; sixteen under way keep the network's six a host busy for two or
// three hosts, and 256 in all hold the largest page of an ad or of a landing
// page's first load. A request waiting here costs the app a few hundred
// bytes, one under way tens of kilobytes (bench/request_bench).
//
// The view's owner may also be asked about each request before it is taken
// (setAdmission: a page's allowance of requests); a request refused there
// fails at once, and counts as refused.
//
// Main thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

struct _WebKitWebView;

namespace platform {

class PageRequests {
public:
    static constexpr std::size_t kUnderWay = 16;
    static constexpr std::size_t kWaiting = 240;

    // What the app did for the page: requests taken (each went or goes to
    // the loading system), requests refused (by the bounds or the owner),
    // and body bytes handed on to the engine.
    struct Work {
        std::uint64_t taken = 0;
        std::uint64_t refused = 0;
        std::uint64_t bytes = 0;
    };

    // The record of `view`'s page, made with the engine view (watch) and
    // gone with it; nullptr for a view not watched.
    static PageRequests* of(_WebKitWebView* view);
    // Starts the record of a new engine view.
    static void watch(_WebKitWebView* view);

    // Asked about each of the page's requests before it is taken: false
    // refuses it. Called from inside the engine's request: it must not end
    // the view there and then.
    void setAdmission(std::function<bool()> admission) { admission_ = std::move(admission); }

    // A ticket holds a request's place until it goes.
    using Ticket = std::shared_ptr<void>;
    // Takes a request of the page, if the owner admits it and the bounds have
    // room: `start` runs now, or once a request under way has ended (from the
    // main loop, in order). nullptr when the request is refused (`tooMany`
    // says whether the bounds refused it, not the owner); it fails at once.
    Ticket take(std::function<void()> start, bool* tooMany = nullptr);
    // Body bytes handed on to the engine for the page.
    void addBytes(std::size_t bytes) { work_.bytes += bytes; }

    const Work& work() const { return work_; }
    std::size_t underWay() const;
    std::size_t waiting() const;

    struct State;

private:
    explicit PageRequests(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
    std::function<bool()> admission_;
    Work work_;
};

} // namespace platform
