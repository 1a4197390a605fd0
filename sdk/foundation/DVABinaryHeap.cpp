/*
 * Keeps a min-heap in a vector by giving the standard heap algorithms, which put the greatest
 * element first, a reversed comparison. Adding and removing reorder the vector in place, while a
 * membership test scans it and sorting works on a copy. The comparator must order elements
 * consistently for as long as they are held.
 */
#include "sdk/foundation/DVABinaryHeap.h"

#include <algorithm>

namespace {

template <typename T> int threeWay(const T& a, const T& b) { return a < b ? -1 : (b < a ? 1 : 0); }

} // namespace

int DVABinaryHeap::defaultCompare(const platform::Value& a, const platform::Value& b) {
    if (a.isNumber() && b.isNumber()) {
        // Whole numbers skip the conversion to double, which would make 9007199254740992 and
        // 9007199254740993 compare equal.
        if ((a.isInteger() || a.isBool()) && (b.isInteger() || b.isBool())) {
            return threeWay(a.integerValue(), b.integerValue());
        }
        return threeWay(a.doubleValue(), b.doubleValue());
    }
    if (a.isString() && b.isString()) return threeWay(*a.asString(), *b.asString());
    if (a.isDate() && b.isDate()) return threeWay(a.asDate()->secondsSince1970, b.asDate()->secondsSince1970);
    return 0;
}

DVABinaryHeap::DVABinaryHeap(Comparator comparator)
    : comparator_(comparator ? std::move(comparator) : Comparator(&DVABinaryHeap::defaultCompare)) {}

void DVABinaryHeap::addObject(platform::Value object) {
    if (object.isNull()) return;
    heap_.push_back(std::move(object));
    // After adding 5, 2 and 8, the front is 2. Every removal must use this same comparison, or the
    // heap order breaks.
    std::push_heap(heap_.begin(), heap_.end(), [this](const auto& a, const auto& b) { return greater(a, b); });
}

bool DVABinaryHeap::containsObject(const platform::Value& object) const {
    if (object.isNull()) return false;
    return std::any_of(heap_.begin(), heap_.end(), [&](const auto& element) { return comparator_(element, object) == 0; });
}

platform::Value DVABinaryHeap::minimum() const { return heap_.empty() ? platform::Value() : heap_.front(); }

platform::Value DVABinaryHeap::removedMinimum() {
    if (heap_.empty()) return {};
    // Moves the smallest element to the back and restores the heap over the rest, so it can be
    // taken off without shifting the others.
    std::pop_heap(heap_.begin(), heap_.end(), [this](const auto& a, const auto& b) { return greater(a, b); });
    platform::Value smallest = std::move(heap_.back());
    heap_.pop_back();
    return smallest;
}

std::optional<platform::Array> DVABinaryHeap::sortedObjects() const {
    if (heap_.empty()) return std::nullopt;
    platform::Array sorted(heap_.begin(), heap_.end());
    std::stable_sort(sorted.begin(), sorted.end(), [this](const auto& a, const auto& b) { return comparator_(a, b) < 0; });
    return sorted;
}
