/*
 * Turns the callbacks of a URL connection into plain fields that a test can compare afterwards. A
 * test makes a RecordingDelegate, sets its switches before the connection starts, runs the loop
 * until done() holds and then reads the record. Each callback adds one line to events through
 * note(), so that list keeps the order of the calls. Nothing here is locked.
 */
#pragma once
// Shared pieces of the networking tests: a delegate that records every
// callback (and whether it came on the main thread) and can veto redirects or
// cancel on the first chunk.
#include "platform/dispatch/RunLoop.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"

#include <functional>
#include <string>
#include <vector>

namespace nettest {

using namespace platform;

class RecordingDelegate : public URLConnectionDelegate {
public:
    // One line per callback, such as "send URL after 302", "response 200", "data", "finish" or
    // "fail -1001".
    std::vector<std::string> events;
    std::string body;
    std::vector<std::string> chunks;
    URLResponsePtr response;
    std::optional<Error> error;
    bool finished = false;
    bool allOnMainThread = true;
    // Return false to refuse a redirect to this URL.
    std::function<bool(const std::string& url)> allowRedirect;
    bool cancelOnFirstData = false;

    bool done() const { return finished || error.has_value(); }
    int status() const {
        auto http = asHTTPResponse(response);
        return http ? http->statusCode() : -1;
    }

    std::optional<URLRequest> connectionWillSendRequestRedirectResponse(const URLConnectionPtr&, const URLRequest& request,
                                                                       const URLResponsePtr& redirect) override {
        note("send " + request.URLString() + (redirect ? " after " + std::to_string(asHTTPResponse(redirect)->statusCode()) : ""));
        // The first call of a load brings no redirect response, so allowRedirect is asked about
        // later hops only.
        if (redirect && allowRedirect && !allowRedirect(request.URLString())) return std::nullopt;
        return request;
    }
    void connectionDidReceiveResponse(const URLConnectionPtr&, const URLResponsePtr& received) override {
        // Stored before the note, because status() reads this field.
        response = received;
        note("response " + std::to_string(status()));
        // Starts the body afresh for a new response; chunks and events keep what came earlier.
        body.clear();
    }
    void connectionDidReceiveData(const URLConnectionPtr& connection, const Data& data) override {
        note("data");
        chunks.emplace_back(data.begin(), data.end());
        body.append(data.begin(), data.end());
        if (cancelOnFirstData) connection->cancel();
    }
    void connectionDidFinishLoading(const URLConnectionPtr&) override {
        note("finish");
        finished = true;
    }
    void connectionDidFailWithError(const URLConnectionPtr&, const Error& failure) override {
        note("fail " + std::to_string(failure.code));
        error = failure;
    }

private:
    void note(std::string event) {
        if (!RunLoop::isMainThread()) allOnMainThread = false;
        events.push_back(std::move(event));
    }
};

} // namespace nettest
