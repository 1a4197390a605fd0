/*
 * Keeps one dictionary of parameters per label inside extras_, which the setter, the lookup and
 * the copy all work on.
 */
#include "sdk/values/DVACustomEventExtras.h"

#include "sdk/foundation/DVALogger.h"

void DVACustomEventExtras::setExtrasForLabel(std::optional<platform::Dictionary> extras,
                                             const std::optional<std::string>& label) {
    if (!label) {
        DVALogger::sharedInstance()->logPublicMessage("Must specify a label for extras.");
        return;
    }
    if (extras) extras_.set(*label, std::move(*extras));
    else extras_.remove(*label);
}

std::optional<platform::Dictionary> DVACustomEventExtras::extrasForLabel(const std::string& label) const {
    // Values in extras_ are untyped, so the type is checked as well as presence: a value that is
    // no dictionary reads as nullopt.
    const platform::Value* found = extras_.find(label);
    if (!found || !found->asDictionary()) return std::nullopt;
    return *found->asDictionary();
}

std::shared_ptr<DVAAdNetworkExtras> DVACustomEventExtras::copyExtras() const {
    auto copy = create();
    copy->extras_ = extras_;
    return copy;
}
