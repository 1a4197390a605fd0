#pragma once
// RelayingProtocol: a URL protocol of the shape of one that records traffic:
// it takes every request whose query holds "relay", sends it on through a
// connection of its own (marked, so that it is not taken a second time) and
// passes on what comes as it comes: the response, each chunk, the end or the
// failure; a redirect goes back to the loading system. Register it for a
// test with RelayingProtocol::Scope.
#include "platform/net/URLConnection.h"
#include "platform/net/URLProtocol.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace nettest {

class RelayingProtocol : public platform::URLProtocol, public platform::URLConnectionDelegate {
public:
    using URLProtocol::URLProtocol;
    static constexpr const char* kRelayedKey = "test.relayed";
    static inline std::atomic<int> taken{0};
    // The most of a body its own loads held at once (their receive windows' peaks).
    static inline std::atomic<std::int64_t> ownLoadsPeak{0};

    struct Scope {
        Scope() { platform::URLProtocol::registerClass<RelayingProtocol>(); }
        ~Scope() { platform::URLProtocol::unregisterClass<RelayingProtocol>(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    static bool canInitWithRequest(const platform::URLRequest& request) {
        const auto& url = request.URL();
        if (!url || url->query().value_or("").find("relay") == std::string::npos) return false;
        if (!propertyForKeyInRequest(kRelayedKey, request).isNull()) return false;
        ++taken;
        return true;
    }
    void startLoading() override {
        platform::URLRequest inner = request();
        setPropertyForKeyInRequest(true, kRelayedKey, inner);
        auto self = std::dynamic_pointer_cast<RelayingProtocol>(shared_from_this());
        connection_ = platform::URLConnection::create(inner, self, false);
        platform::RunLoop& loop = platform::RunLoop::current();
        connection_->scheduleInRunLoop(loop, loop.currentMode());
        connection_->start();
    }
    void stopLoading() override {
        notePeak();
        if (connection_) connection_->cancel();
        connection_.reset();
    }
    std::optional<platform::URLRequest> connectionWillSendRequestRedirectResponse(
        const platform::URLConnectionPtr&, const platform::URLRequest& next,
        const platform::URLResponsePtr& redirect) override {
        if (!redirect) return next;
        platform::URLRequest outward = next;
        removePropertyForKeyInRequest(kRelayedKey, outward);
        client()->URLProtocolWasRedirectedToRequestRedirectResponse(*this, outward, redirect);
        return std::nullopt;
    }
    void connectionDidReceiveResponse(const platform::URLConnectionPtr&, const platform::URLResponsePtr& response) override {
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response,
                                                                  platform::CachedURLResponse::StoragePolicy::Allowed);
    }
    void connectionDidReceiveData(const platform::URLConnectionPtr&, const platform::Data& data) override {
        client()->URLProtocolDidLoadData(*this, data);
    }
    void connectionDidFinishLoading(const platform::URLConnectionPtr&) override {
        notePeak();
        client()->URLProtocolDidFinishLoading(*this);
    }
    void connectionDidFailWithError(const platform::URLConnectionPtr&, const platform::Error& error) override {
        client()->URLProtocolDidFailWithError(*this, error);
    }

private:
    void notePeak() {
        if (!connection_) return;
        const std::int64_t peak = connection_->receiveWindowPeak();
        for (std::int64_t now = ownLoadsPeak.load(); peak > now && !ownLoadsPeak.compare_exchange_weak(now, peak);) {
        }
    }
    platform::URLConnectionPtr connection_;
};

} // namespace nettest
