/*
 * Turns an ad's swipe settings into a configurations object, reading four keys one after another.
 * Each value is checked for its kind first and a wrong one is skipped, so a bad key does not cost
 * the others and its field keeps its default. The content never makes the result null: an empty
 * dictionary still gives an object.
 */
#include "sdk/values/DVASwipeToViewControllerConfigurations.h"

#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVADevice.h"

namespace {
bool isPlainNumber(const platform::Value& value) { return value.isInteger() || value.isReal(); }
// The store page slides away in this time when the user closes it: a longer
// one would leave it on screen, so it counts as none.
constexpr DVANumberBounds kTransitionDurationBounds{.maximum = kDVASwipeMaximumTransitionDuration};
} // namespace

std::shared_ptr<DVASwipeToViewControllerConfigurations>
DVASwipeToViewControllerConfigurations::createWithSwipeConfigurations(const platform::Dictionary& configurations) {
    if (!DVADevice::sharedInstance()->isOSAtLeastMajorMinorPatch(7, 0, 0)) return nullptr;
    std::shared_ptr<DVASwipeToViewControllerConfigurations> result(new DVASwipeToViewControllerConfigurations());
    if (const platform::Value& id = configurations.get("app_store_product_id"); isPlainNumber(id))
        result->productID_ = id.stringValue();
    if (const platform::Array* list = configurations.get("swipeable_rectangles").asArray()) {
        std::vector<platform::Rect> rectangles;
        for (const platform::Value& element : *list) {
            const platform::Dictionary* r = element.asDictionary();
            if (!r) continue;
            const platform::Value &x = r->get("x"), &y = r->get("y"), &w = r->get("width"), &h = r->get("height");
            // One missing or non-numeric side drops this element alone: of two entries, one
            // lacking "height", the other is kept.
            if (!isPlainNumber(x) || !isPlainNumber(y) || !isPlainNumber(w) || !isPlainNumber(h)) continue;
            rectangles.emplace_back(x.doubleValue(), y.doubleValue(), w.doubleValue(), h.doubleValue());
        }
        // Without a usable rectangle the field stays nullopt, so a list that is present holds at
        // least one.
        if (!rectangles.empty()) result->rectangles_ = std::move(rectangles);
    }
    if (const platform::Dictionary* metadata = configurations.get("swipe_event_creative_metadata").asDictionary())
        result->metadata_ = *metadata;
    // A duration of 12.0 is over the maximum of 10.0 and is refused, not cut to 10.0, so the
    // default 1.0 stays.
    if (const platform::Value& d = configurations.get("swipe_animation_transition_duration"); isPlainNumber(d))
        if (auto seconds = DVABoundedNumber(d.doubleValue(), kTransitionDurationBounds)) result->duration_ = *seconds;
    return result;
}
