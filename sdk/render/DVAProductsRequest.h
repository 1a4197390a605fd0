#pragma once
// DVAProductsRequest: one store look-up of product identifiers, whose answer
// reaches the caller's handler as a dictionary (identifier to product) and
// the set of identifiers the store called invalid, or as an error, on a queue
// of the caller's choice. A request keeps itself alive until its handler has
// been queued.
//
// Threads: started from any thread; the store answers on the main thread;
// the handler runs asynchronously on the caller's queue.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/services/ProductsRequest.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

using DVAProductsByIdentifier = std::map<std::string, platform::ProductPtr>;
// (products or nullopt, invalid identifiers or nullopt, error or nullopt).
using DVAProductsCompletionHandler =
    std::function<void(std::optional<DVAProductsByIdentifier>, std::optional<std::set<std::string>>,
                       std::optional<platform::Error>)>;

class DVAProductsRequest : public platform::Object, public platform::ProductsRequestDelegate {
public:
    // Nothing happens without a queue or a handler. When the store request
    // cannot be made the handler gets the internal error 3 "Couldn't initialize.".
    static void requestProductsWithProductIdentifiersQueueCompletionHandler(
        std::set<std::string> productIdentifiers, const std::shared_ptr<platform::DispatchQueue>& queue,
        DVAProductsCompletionHandler completionHandler);
    // nullptr when the store request cannot be made.
    static std::shared_ptr<DVAProductsRequest> createWithProductIdentifiers(std::set<std::string> productIdentifiers);

    std::string className() const override { return "DVAProductsRequest"; }

    // Keeps the handler and the queue, becomes the store request's delegate and starts it.
    void requestWithQueueCompletionHandler(const std::shared_ptr<platform::DispatchQueue>& queue,
                                           DVAProductsCompletionHandler completionHandler);

    // ---- Store request delegate (main thread) ----
    void productsRequestDidReceiveResponse(platform::ProductsRequest& request,
                                           const platform::ProductsResponsePtr& response) override;
    void requestDidFailWithError(platform::ProductsRequest& request, const platform::Error& error) override;

private:
    DVAProductsRequest() = default;
    // Queues the handler once with the results and lets go of it.
    void deliver(std::optional<DVAProductsByIdentifier> products, std::optional<std::set<std::string>> invalid,
                 std::optional<platform::Error> error);

    std::shared_ptr<platform::ProductsRequest> productsRequest_;
    DVAProductsCompletionHandler completionHandler_;
    std::shared_ptr<platform::DispatchQueue> queue_;
};
