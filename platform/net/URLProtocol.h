#pragma once
// URLProtocol: a pluggable loader. Registered protocol classes are asked,
// most recently registered first, whether they take each load of the URL
// loading system (connections, the convenience sends, web-view
// sub-resources) before the network is used. A protocol that takes a request
// answers it through its client; it may start inner loads of its own, which
// it marks with a request property so that it is not asked about them again.
// Instances start and stop loading on the loading system's protocol thread,
// which runs a run loop (its connections can be scheduled on it).
#include "platform/foundation/Error.h"
#include "platform/net/CachedURLResponse.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

namespace platform {

class RunLoop;
class URLProtocol;

// The loading system's side of a protocol instance. Calls may come from any
// thread; the loading system moves them to its client's thread.
class URLProtocolClient {
public:
    virtual ~URLProtocolClient() = default;
    virtual void URLProtocolWasRedirectedToRequestRedirectResponse(URLProtocol& protocol, const URLRequest& request,
                                                                   const URLResponsePtr& redirectResponse) = 0;
    virtual void URLProtocolDidReceiveResponseCacheStoragePolicy(URLProtocol& protocol, const URLResponsePtr& response,
                                                                 CachedURLResponse::StoragePolicy policy) = 0;
    virtual void URLProtocolDidLoadData(URLProtocol& protocol, const Data& data) = 0;
    virtual void URLProtocolDidFinishLoading(URLProtocol& protocol) = 0;
    virtual void URLProtocolDidFailWithError(URLProtocol& protocol, const Error& error) = 0;
};

class URLProtocol : public Object {
public:
    URLProtocol(URLRequest request, std::optional<CachedURLResponse> cachedResponse,
                std::shared_ptr<URLProtocolClient> client)
        : request_(std::move(request)), cachedResponse_(std::move(cachedResponse)), client_(std::move(client)) {}

    virtual void startLoading() = 0;
    virtual void stopLoading() = 0;

    const URLRequest& request() const { return request_; }
    const std::optional<CachedURLResponse>& cachedResponse() const { return cachedResponse_; }
    const std::shared_ptr<URLProtocolClient>& client() const { return client_; }

    // Defaults for the class methods a subclass may hide with its own.
    static URLRequest canonicalRequestForRequest(const URLRequest& request) { return request; }

    // Request properties: a protocol's marks on requests it sends on.
    static Value propertyForKeyInRequest(const std::string& key, const URLRequest& request);
    static void setPropertyForKeyInRequest(Value value, const std::string& key, URLRequest& request);
    static void removePropertyForKeyInRequest(const std::string& key, URLRequest& request);

    // A protocol class as the registry holds it.
    struct Class {
        std::string name;
        std::function<bool(const URLRequest&)> canInitWithRequest;
        std::function<URLRequest(const URLRequest&)> canonicalRequestForRequest;
        std::function<std::shared_ptr<URLProtocol>(const URLRequest&, std::optional<CachedURLResponse>,
                                                   std::shared_ptr<URLProtocolClient>)>
            create;
    };

    // Registers a class (a class of the same name moves to the front). Fails
    // when the class has no name, no canInitWithRequest or no factory.
    static bool registerClass(Class protocolClass);
    // Registers T, which provides static canInitWithRequest (and may hide
    // canonicalRequestForRequest) and the constructor of URLProtocol.
    template <typename T> static bool registerClass() {
        return registerClass(Class{demangledTypeName(typeid(T)), &T::canInitWithRequest,
                                   &T::canonicalRequestForRequest,
                                   [](const URLRequest& request, std::optional<CachedURLResponse> cached,
                                      std::shared_ptr<URLProtocolClient> client) -> std::shared_ptr<URLProtocol> {
                                       return std::make_shared<T>(request, std::move(cached), std::move(client));
                                   }});
    }
    static void unregisterClass(const std::string& name);
    template <typename T> static void unregisterClass() { unregisterClass(demangledTypeName(typeid(T))); }

    // The first registered class that takes the request (asked in order, newest first).
    static std::optional<Class> classForRequest(const URLRequest& request);

    // The run loop of the protocol thread, on which instances start and stop loading.
    static RunLoop& loadingRunLoop();

private:
    URLRequest request_;
    std::optional<CachedURLResponse> cachedResponse_;
    std::shared_ptr<URLProtocolClient> client_;
};

} // namespace platform
