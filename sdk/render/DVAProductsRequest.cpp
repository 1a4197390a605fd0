/*
 * Runs one product look-up and turns the store's callbacks into a single call of the caller's
 * handler. The static entry point makes a request object, which sets itself as the store request's
 * delegate and starts it; the success and failure callbacks both end in deliver. The stored
 * handler is the shared state: while it is set an answer is still owed, and clearing it makes any
 * further callback do nothing.
 */
#include "sdk/render/DVAProductsRequest.h"

#include "sdk/foundation/DVAInternalErrorAdditions.h"

void DVAProductsRequest::requestProductsWithProductIdentifiersQueueCompletionHandler(
    std::set<std::string> productIdentifiers, const std::shared_ptr<platform::DispatchQueue>& queue,
    DVAProductsCompletionHandler completionHandler) {
    if (!queue || !completionHandler) return;
    auto request = createWithProductIdentifiers(std::move(productIdentifiers));
    if (!request) {
        // The failure goes through the queue too, so the handler is called the same way as after a
        // real look-up and not from inside this call.
        queue->async([completionHandler] {
            completionHandler(std::nullopt, std::nullopt, dva_errorWithCodeDescription(3, "Couldn't initialize."));
        });
        return;
    }
    // The handler holds the request until it has run; the request lets go of
    // the handler once it has queued it, which ends the cycle.
    request->requestWithQueueCompletionHandler(
        queue, [request, completionHandler](std::optional<DVAProductsByIdentifier> products,
                                            std::optional<std::set<std::string>> invalid,
                                            std::optional<platform::Error> error) {
            completionHandler(std::move(products), std::move(invalid), std::move(error));
        });
}

std::shared_ptr<DVAProductsRequest> DVAProductsRequest::createWithProductIdentifiers(
    std::set<std::string> productIdentifiers) {
    auto storeRequest = platform::ProductsRequest::create(std::move(productIdentifiers));
    if (!storeRequest) return nullptr;
    // The constructor is private, so std::make_shared could not reach it; a member function may
    // call new directly.
    std::shared_ptr<DVAProductsRequest> request(new DVAProductsRequest());
    request->productsRequest_ = std::move(storeRequest);
    return request;
}

void DVAProductsRequest::requestWithQueueCompletionHandler(const std::shared_ptr<platform::DispatchQueue>& queue,
                                                           DVAProductsCompletionHandler completionHandler) {
    // Handler and queue must be in place before start, because deliver silently discards an answer
    // that finds either of them missing.
    completionHandler_ = std::move(completionHandler);
    queue_ = queue;
    // shared_from_this needs an object already owned by a shared_ptr, which
    // createWithProductIdentifiers provides.
    productsRequest_->setDelegate(std::static_pointer_cast<DVAProductsRequest>(shared_from_this()));
    productsRequest_->start();
}

void DVAProductsRequest::productsRequestDidReceiveResponse(platform::ProductsRequest&,
                                                           const platform::ProductsResponsePtr& response) {
    DVAProductsByIdentifier products;
    std::set<std::string> invalid;
    // A null response still counts as an answer: the handler then gets an empty dictionary and an
    // empty set without an error, where a failure gives nullopt for both.
    if (response) {
        // A later product of the same identifier replaces an earlier one.
        for (const auto& product : response->products())
            if (product) products[product->productIdentifier()] = product;
        invalid.insert(response->invalidProductIdentifiers().begin(), response->invalidProductIdentifiers().end());
    }
    deliver(std::move(products), std::move(invalid), std::nullopt);
}

void DVAProductsRequest::requestDidFailWithError(platform::ProductsRequest&, const platform::Error& error) {
    deliver(std::nullopt, std::nullopt, error);
}

void DVAProductsRequest::deliver(std::optional<DVAProductsByIdentifier> products,
                                 std::optional<std::set<std::string>> invalid, std::optional<platform::Error> error) {
    if (!completionHandler_ || !queue_) return;
    auto handler = std::move(completionHandler_);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly; the check
    // above relies on that to let only the first answer through.
    completionHandler_ = nullptr;
    queue_->async([handler = std::move(handler), products = std::move(products), invalid = std::move(invalid),
                   error = std::move(error)]() mutable {
        handler(std::move(products), std::move(invalid), std::move(error));
    });
}
