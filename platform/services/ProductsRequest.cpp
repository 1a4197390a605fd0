/*
 * Answers product look-ups from one in-memory store shared by the whole process. Starting a
 * request works out the answer at once under the store's mutex, then queues its delivery on the
 * main queue, where the delegate gets either the failure or a response. Store settings changed in
 * between no longer alter that answer, but cancelling or changing the delegate still counts.
 */
#include "platform/services/ProductsRequest.h"

#include "platform/dispatch/DispatchQueue.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

// The mutex guards all the other fields. model() does not lock, so each user takes the mutex
// before touching them.
struct StoreModel {
    std::mutex mutex;
    std::map<std::string, ProductPtr> catalog;
    std::optional<Error> lookUpError;
    bool refusesRequests = false;
    std::vector<std::set<std::string>> started;
};

StoreModel& model() {
    // Never destroyed: answers may still be queued while the process exits.
    static auto* store = new StoreModel();
    return *store;
}

} // namespace

std::shared_ptr<ProductsRequest> ProductsRequest::create(std::set<std::string> productIdentifiers) {
    {
        std::lock_guard lock(model().mutex);
        if (model().refusesRequests) return nullptr;
    }
    // A refusal matters only here: a request made earlier can still be started.
    return std::shared_ptr<ProductsRequest>(new ProductsRequest(std::move(productIdentifiers)));
}

std::shared_ptr<ProductsRequest> ProductsRequest::self() {
    return std::static_pointer_cast<ProductsRequest>(shared_from_this());
}

void ProductsRequest::start() {
    if (started_) return;
    started_ = true;
    std::optional<Error> failure;
    std::vector<ProductPtr> products;
    std::vector<std::string> invalid;
    {
        std::lock_guard lock(model().mutex);
        // Recorded before the outcome is known, so failing look-ups are in the record too.
        model().started.push_back(productIdentifiers_);
        failure = model().lookUpError;
        // The set is sorted, so both lists come out in identifier order. With "a" and "c" in the
        // catalogue, a request for "a" and "b" gives product "a" and invalid "b".
        for (const auto& identifier : productIdentifiers_) {
            auto found = model().catalog.find(identifier);
            if (found != model().catalog.end()) products.push_back(found->second);
            else invalid.push_back(identifier);
        }
    }
    // Capturing self keeps the request alive until delivery, even if its owner has let go of it.
    // The delegate is looked up only then, as it may be gone by that time.
    DispatchQueue::main()->async([self = self(), failure, products, invalid] {
        auto delegate = self->delegate();
        if (self->cancelled_ || !delegate) return;
        if (failure) delegate->requestDidFailWithError(*self, *failure);
        else delegate->productsRequestDidReceiveResponse(*self, std::make_shared<ProductsResponse>(products, invalid));
    });
}

void ProductsRequest::setCatalog(std::vector<ProductPtr> products) {
    std::lock_guard lock(model().mutex);
    model().catalog.clear();
    // Null entries are skipped, and of two products with the same identifier the later one stays.
    for (auto& product : products)
        if (product) model().catalog[product->productIdentifier()] = std::move(product);
}

void ProductsRequest::setLookUpError(std::optional<Error> error) {
    std::lock_guard lock(model().mutex);
    model().lookUpError = std::move(error);
}

void ProductsRequest::setRefusesRequests(bool refuses) {
    std::lock_guard lock(model().mutex);
    model().refusesRequests = refuses;
}

std::vector<std::set<std::string>> ProductsRequest::startedRequests() {
    std::lock_guard lock(model().mutex);
    return model().started;
}

void ProductsRequest::resetModel() {
    std::lock_guard lock(model().mutex);
    model().catalog.clear();
    model().lookUpError.reset();
    model().refusesRequests = false;
    model().started.clear();
}

} // namespace platform
