/*
 * Takes over chosen ad requests and replays each through a connection of its own, passing the
 * results both to the loading system's client and to the ad URL stash. canInitWithRequest decides
 * on a request, the constructor finds its ad view and a possible script URL, and startLoading
 * sends a marked copy whose callbacks come back to the instance. The mark links these steps: it
 * keeps the copy from being taken over again, and must come off before a redirected request is
 * handed back.
 */
#include "sdk/render/DVAURLProtocol.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/URLError.h"
#include "sdk/render/DVAAdURLStash.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAMRAIDInterceptor.h"

#include <mutex>

namespace {

// Only the presence of the property counts, not its value.
bool isMarked(const platform::URLRequest& request) {
    return !platform::URLProtocol::propertyForKeyInRequest(kDVAURLProtocolHandledKey, request).isNull();
}

bool asksForMRAIDScript(const platform::URLRequest& request) {
    auto interceptor = DVAMRAIDInterceptor::sharedInstance();
    return interceptor->canRedirect() && interceptor->shouldRedirectRequest(request);
}

} // namespace

// Repeated or simultaneous calls are harmless: call_once registers the class once and makes racing
// callers wait for it.
void DVARegisterURLProtocol() {
    static std::once_flag once;
    std::call_once(once, [] { platform::URLProtocol::registerClass<DVAURLProtocol>(); });
}

// The mark is tested first, so a request sent on by startLoading is neither reported to the stash
// twice nor taken over in a loop.
bool DVAURLProtocol::canInitWithRequest(const platform::URLRequest& request) {
    if (isMarked(request)) return false;
    // Requests are values: the copy is the platform's deep copy.
    const platform::URLRequest copy = request;
    auto stash = DVAAdURLStash::sharedInstance();
    // The ad view is only held weakly and tested here, never locked: this can run on any thread,
    // and a strong reference might turn out to be the last one.
    std::weak_ptr<DVAAdView> adView = stash->adViewForURLRequest(copy);
    if (adView.expired()) return false;
    // Reported before the decision below, so the stash also hears of ad requests that this
    // protocol then leaves alone.
    stash->adViewWillLoadURLRequest(adView, copy);
    if (asksForMRAIDScript(copy)) return true;
    return stash->shouldInterceptRequest(copy);
}

DVAURLProtocol::DVAURLProtocol(platform::URLRequest request, std::optional<platform::CachedURLResponse> cachedResponse,
                               std::shared_ptr<platform::URLProtocolClient> client)
    : platform::URLProtocol(std::move(request), std::move(cachedResponse), std::move(client)) {
    configureMRAIDLocationWithRequest(this->request());
}

// Leaves substituteURL_ null unless the ad view is alive and the request asks for the script;
// startLoading then uses the request's own URL.
void DVAURLProtocol::configureMRAIDLocationWithRequest(const platform::URLRequest& request) {
    adView_ = DVAAdURLStash::sharedInstance()->adViewForURLRequest(request);
    if (adView_.expired() || !asksForMRAIDScript(request)) return;
    auto adView = adView_.lock();
    if (!adView) return;
    substituteURL_ = platform::URL::create(DVAMRAIDInterceptor::sharedInstance()->MRAIDURLStringForAdView(adView));
    // An ad view is let go on the main thread only: this reference may be the last.
    platform::DispatchQueue::main()->async([adView = std::move(adView)] {});
}

// Changes are made on a copy, so request() keeps its original URL and carries no new mark. The
// stash is later given that request, even when the bytes come from the substitute URL.
void DVAURLProtocol::startLoading() {
    platform::URLRequest copy = request();
    if (substituteURL_) copy.setURL(substituteURL_);
    platform::URLProtocol::setPropertyForKeyInRequest(true, kDVAURLProtocolHandledKey, copy);
    // The connection needs a shared pointer to its delegate, which is why it is made here and not
    // in the constructor, where shared_from_this() is not yet usable.
    auto self = std::static_pointer_cast<DVAURLProtocol>(shared_from_this());
    connection_ = platform::URLConnection::create(copy, self, false);
    // Without a connection the client must still get an ending, so the failure is reported at
    // once.
    if (!connection_) {
        if (client())
            client()->URLProtocolDidFailWithError(*this, platform::Error{platform::kCocoaErrorDomain, -1000, {}});
        return;
    }
    // The connection is created unstarted, so it can be put on this thread's run loop in its
    // current mode first; its callbacks then arrive on the protocol's thread.
    platform::RunLoop& loop = platform::RunLoop::current();
    connection_->scheduleInRunLoop(loop, loop.currentMode());
    connection_->start();
}

// Also works when no connection was ever made or a stop has already happened. Dropping the pointer
// lets go of a connection that was given this object as its delegate.
void DVAURLProtocol::stopLoading() {
    if (connection_) connection_->cancel();
    connection_.reset();
}

std::optional<platform::URLRequest> DVAURLProtocol::connectionWillSendRequestRedirectResponse(
    const platform::URLConnectionPtr& connection, const platform::URLRequest& request,
    const platform::URLResponsePtr& redirectResponse) {
    // No redirect response means this is not a redirect, so the request goes ahead unchanged.
    if (!redirectResponse) return request;
    // The loading system sends the new request again, and asks every protocol about it afresh.
    platform::URLRequest next = request;
    // With the mark left on, canInitWithRequest would refuse the redirected request, and the stash
    // would miss the rest of the chain.
    platform::URLProtocol::removePropertyForKeyInRequest(kDVAURLProtocolHandledKey, next);
    if (client()) client()->URLProtocolWasRedirectedToRequestRedirectResponse(*this, next, redirectResponse);
    // The redirect response is the answer to this protocol's request (the
    // new request is recorded when the loading system offers it again).
    DVAAdURLStash::sharedInstance()->adViewRequestWillReceiveResponse(adView_, this->request(), redirectResponse);
    // This load ends here: nothing of the redirect response goes on.
    connection->cancel();
    // An empty result tells the connection not to follow the redirect itself.
    return std::nullopt;
}

void DVAURLProtocol::connectionDidReceiveResponse(const platform::URLConnectionPtr&, const platform::URLResponsePtr& response) {
    DVAAdURLStash::sharedInstance()->adViewRequestWillReceiveResponse(adView_, request(), response);
    if (client())
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response,
                                                                  platform::CachedURLResponse::StoragePolicy::Allowed);
}

// Each piece goes to the client as it arrives, so the load is streamed and not collected here
// first.
void DVAURLProtocol::connectionDidReceiveData(const platform::URLConnectionPtr&, const platform::Data& data) {
    if (client()) client()->URLProtocolDidLoadData(*this, data);
    DVAAdURLStash::sharedInstance()->adViewRequestDidReceiveData(adView_, request(), data);
}

void DVAURLProtocol::connectionDidFinishLoading(const platform::URLConnectionPtr&) {
    if (client()) client()->URLProtocolDidFinishLoading(*this);
}

void DVAURLProtocol::connectionDidFailWithError(const platform::URLConnectionPtr&, const platform::Error& error) {
    if (client()) client()->URLProtocolDidFailWithError(*this, error);
}
