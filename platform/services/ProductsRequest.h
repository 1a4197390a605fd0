#pragma once
// ProductsRequest: asks the store about product identifiers; the answer (the
// products the store knows and the identifiers it calls invalid) or a
// failure reaches the delegate (held weakly) asynchronously on the main
// queue. A started request keeps itself alive until it has answered.
//
// The store is an in-memory model: its catalogue, a failure of every look-up
// and a refusal to make requests are set from tests and the app driver, and
// every started request is recorded. The model's settings are process-wide
// and may be changed from any thread; a request reads them when it starts.
#include "platform/foundation/Error.h"
#include "platform/runtime/Object.h"
#include "platform/services/Product.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

class ProductsResponse : public Object {
public:
    ProductsResponse(std::vector<ProductPtr> products, std::vector<std::string> invalidProductIdentifiers)
        : products_(std::move(products)), invalidProductIdentifiers_(std::move(invalidProductIdentifiers)) {}
    std::string className() const override { return "SKProductsResponse"; }
    const std::vector<ProductPtr>& products() const { return products_; }
    const std::vector<std::string>& invalidProductIdentifiers() const { return invalidProductIdentifiers_; }

private:
    const std::vector<ProductPtr> products_;
    const std::vector<std::string> invalidProductIdentifiers_;
};
using ProductsResponsePtr = std::shared_ptr<ProductsResponse>;

class ProductsRequest;

class ProductsRequestDelegate {
public:
    virtual ~ProductsRequestDelegate() = default;
    virtual void productsRequestDidReceiveResponse(ProductsRequest& request, const ProductsResponsePtr& response) = 0;
    virtual void requestDidFailWithError(ProductsRequest& request, const Error& error) {}
};

class ProductsRequest : public Object {
public:
    // nullptr while the model refuses to make requests.
    static std::shared_ptr<ProductsRequest> create(std::set<std::string> productIdentifiers);

    std::string className() const override { return "SKProductsRequest"; }

    const std::set<std::string>& productIdentifiers() const { return productIdentifiers_; }
    void setDelegate(const std::shared_ptr<ProductsRequestDelegate>& delegate) { delegate_ = delegate; }
    std::shared_ptr<ProductsRequestDelegate> delegate() const { return delegate_.lock(); }
    // Asks the store once; later calls do nothing.
    void start();
    // No answer reaches the delegate after this.
    void cancel() { cancelled_ = true; }

    // ---- Store model ----
    // The products the store knows (replaces the catalogue).
    static void setCatalog(std::vector<ProductPtr> products);
    // While set, every look-up fails with this error.
    static void setLookUpError(std::optional<Error> error);
    static void setRefusesRequests(bool refuses);
    // The identifiers of every request started so far, oldest first.
    static std::vector<std::set<std::string>> startedRequests();
    // Empty catalogue, no failure, no record.
    static void resetModel();

private:
    explicit ProductsRequest(std::set<std::string> productIdentifiers)
        : productIdentifiers_(std::move(productIdentifiers)) {}
    std::shared_ptr<ProductsRequest> self();

    const std::set<std::string> productIdentifiers_;
    std::weak_ptr<ProductsRequestDelegate> delegate_;
    bool started_ = false;
    bool cancelled_ = false;
};

} // namespace platform
