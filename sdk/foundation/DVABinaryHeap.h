#pragma once
// DVABinaryHeap: a priority queue of values ordered by a comparison function.
// Elements that compare equal come out in no defined order. A heap is used by
// one thread at a time.
#include "platform/foundation/Value.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

class DVABinaryHeap : public platform::Object {
public:
    // Answers a negative number, 0 or a positive number as a is less than,
    // equal to or greater than b. Any context is captured by the function.
    using Comparator = std::function<int(const platform::Value& a, const platform::Value& b)>;

    // Without a comparator, elements compare by their own order: numbers by
    // value, strings by code points, dates by time; values that have no order
    // between them compare equal.
    explicit DVABinaryHeap(Comparator comparator = nullptr);

    // A null value is ignored.
    void addObject(platform::Value object);
    // Equality is decided by the comparison function; false for a null value.
    bool containsObject(const platform::Value& object) const;
    std::size_t count() const { return heap_.size(); }
    // The smallest element without removing it; null when empty.
    platform::Value minimum() const;
    // Removes and answers the smallest element; null and nothing removed when empty.
    platform::Value removedMinimum();
    // All elements in ascending order; nullopt when the heap is empty.
    std::optional<platform::Array> sortedObjects() const;

    // The default order described above.
    static int defaultCompare(const platform::Value& a, const platform::Value& b);

private:
    bool greater(const platform::Value& a, const platform::Value& b) const { return comparator_(a, b) > 0; }
    Comparator comparator_;
    std::vector<platform::Value> heap_;
};
