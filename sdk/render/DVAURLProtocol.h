#pragma once
// DVAURLProtocol: the SDK's URL protocol. Registered once with the platform's
// URL loading system (DVARegisterURLProtocol, at SDK start-up), it is asked
// about every load, the ad web views' sub-resources included. Every request
// that belongs to an ad view (the ad URL stash knows it by its main document)
// is reported to the stash as "will load"; the protocol takes a request over
// when it asks for the page's "mraid.js" (answered from the SDK's own MRAID
// script) or when the stash wants the ad's traffic recorded. A request taken
// over is sent on once more, marked so that it is not taken a second time;
// the stash sees its response and every byte; a redirect goes back to the
// loading system, which sends the new request again (and asks again).
//
// Threads: the class functions run on any thread; an instance starts, stops
// and hears its connection on the loading system's protocol thread.
#include "platform/net/URLConnection.h"
#include "platform/net/URLProtocol.h"

#include <memory>
#include <optional>
#include <string>

class DVAAdView;

// The request property that marks a request this protocol has sent on.
inline constexpr const char* kDVAURLProtocolHandledKey = "com.dovade.zizad.dvaurlprotocol";

class DVAURLProtocol final : public platform::URLProtocol,
                             public platform::URLConnectionDelegate {
public:
    static bool canInitWithRequest(const platform::URLRequest& request);
    static platform::URLRequest canonicalRequestForRequest(const platform::URLRequest& request) { return request; }

    DVAURLProtocol(platform::URLRequest request, std::optional<platform::CachedURLResponse> cachedResponse,
                   std::shared_ptr<platform::URLProtocolClient> client);

    void startLoading() override;
    void stopLoading() override;

    // The URL loaded in place of the request's own (the MRAID script), or nullptr.
    const platform::URLPtr& substituteURL() const { return substituteURL_; }

    std::optional<platform::URLRequest> connectionWillSendRequestRedirectResponse(
        const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
        const platform::URLResponsePtr& redirectResponse) override;
    void connectionDidReceiveResponse(const platform::URLConnectionPtr& connection,
                                      const platform::URLResponsePtr& response) override;
    void connectionDidReceiveData(const platform::URLConnectionPtr& connection, const platform::Data& data) override;
    void connectionDidFinishLoading(const platform::URLConnectionPtr& connection) override;
    void connectionDidFailWithError(const platform::URLConnectionPtr& connection, const platform::Error& error) override;

    std::string className() const override { return "DVAURLProtocol"; }

private:
    void configureMRAIDLocationWithRequest(const platform::URLRequest& request);

    platform::URLPtr substituteURL_;
    platform::URLConnectionPtr connection_;
    // The ad view of the request, found when the protocol was made.
    std::weak_ptr<DVAAdView> adView_;
};

// Registers DVAURLProtocol with the URL loading system, once per process.
void DVARegisterURLProtocol();
