// DVAApplication and mediation adapters: the adapter class names that ad
// requests carry. The field lives on the lock queue; which classes are
// adapters, the filter the start-up code sets answers.
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/DVAApplication.h"

#include <set>

namespace {
// The adapters the SDK itself brings.
constexpr const char* kBuiltInAdapterNames[] = {"DVAMAdapterDovadeZiZadAds", "DVAMAdapterCustomEvents",
                                                "DVAMAdapterHTML", "DVAMAdURLAdapter"};
} // namespace

void DVAApplication::updateAvailableAdapterNamesWithPotentialAdapterNames(const std::vector<std::string>& names) {
    std::set<std::string> candidates(std::begin(kBuiltInAdapterNames), std::end(kBuiltInAdapterNames));
    candidates.insert(names.begin(), names.end());
    platform::Array available;
    if (auto filter = adapterClassFilter())
        for (const auto& name : filter(candidates)) available.push_back(name);
    setAvailableAdapterNames(std::move(available));
}

void DVAApplication::setAvailableAdapterNames(platform::Array names) {
    lockQueue_->async([this, names = std::move(names)]() mutable {
        if (availableAdapterNames_ && *availableAdapterNames_ == names) return;
        availableAdapterNames_ = std::move(names);
    });
}

std::optional<platform::Array> DVAApplication::availableAdapterNames() const {
    std::optional<platform::Array> names;
    lockQueue_->sync([&] { names = availableAdapterNames_; });
    return names;
}
