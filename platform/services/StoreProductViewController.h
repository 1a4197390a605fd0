#pragma once
// StoreProductViewController: the system's store page for one product. The
// page is a model: loading records the parameters it was given and answers
// its completion (if any) on the main queue's next turn with success (or
// with an error for an item the store does not have); finish
// stands for the user closing the page and tells the delegate (held weakly).
// Main thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform {

inline constexpr const char* kStoreProductViewControllerClassName = "SKStoreProductViewController";
// The parameter naming the store item to show.
inline constexpr const char* kStoreProductParameterITunesItemIdentifier = "id";

class StoreProductViewController;

class StoreProductViewControllerDelegate {
public:
    virtual ~StoreProductViewControllerDelegate() = default;
    virtual void productViewControllerDidFinish(const std::shared_ptr<StoreProductViewController>& controller) = 0;
};

class StoreProductViewController : public ViewController {
public:
    std::string className() const override { return kStoreProductViewControllerClassName; }
    static std::shared_ptr<StoreProductViewController> create() { return std::make_shared<StoreProductViewController>(); }

    void loadProductWithParametersCompletion(const Dictionary& parameters,
                                             std::function<void(bool result, const std::optional<Error>&)> completion);
    // What the last load was given (empty before any).
    const Dictionary& productParameters() const { return parameters_; }

    std::shared_ptr<StoreProductViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<StoreProductViewControllerDelegate>& delegate) { delegate_ = delegate; }

    // ---- Store model ----
    // Items the store does not have: their loads fail (empty: every item loads).
    static void setMissingItemIdentifiers(std::set<std::int64_t> identifiers);

    // ---- User model ----
    // The user closed the page: the delegate, if any, hears of it.
    void finish();

private:
    Dictionary parameters_;
    std::weak_ptr<StoreProductViewControllerDelegate> delegate_;
};

} // namespace platform
