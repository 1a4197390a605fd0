#pragma once
// DVAWeakReference: a weak handle whose identity is the address of the object
// it was made for. Two references to one object are equal and hash alike, also
// after the object has gone, so a set can still find and remove them.
#include "platform/runtime/Object.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>

class DVAWeakReference;
using DVAWeakReferencePtr = std::shared_ptr<DVAWeakReference>;

// Hash and equality of references held by shared pointer, for unordered sets.
struct DVAWeakReferenceHash {
    std::size_t operator()(const DVAWeakReferencePtr& reference) const;
};
struct DVAWeakReferenceEqual {
    bool operator()(const DVAWeakReferencePtr& a, const DVAWeakReferencePtr& b) const;
};
using DVAWeakReferenceSet = std::unordered_set<DVAWeakReferencePtr, DVAWeakReferenceHash, DVAWeakReferenceEqual>;

class DVAWeakReference : public platform::Object {
public:
    // A reference to `object`; nullptr for no object (a reference needs one).
    static DVAWeakReferencePtr create(const platform::ObjectPtr& object);
    // Whether `set` holds a reference equal to a fresh reference to `object`.
    static bool setContainsObject(const DVAWeakReferenceSet& set, const platform::ObjectPtr& object);

    // The object, or nullptr once it is gone.
    platform::ObjectPtr weakObject() const { return weakObject_.lock(); }
    // The object's address, taken when the reference was made.
    const void* uniqueID() const { return uniqueID_; }

    std::string description() const override;
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override { return reinterpret_cast<std::size_t>(uniqueID_); }

private:
    explicit DVAWeakReference(const platform::ObjectPtr& object);

    std::weak_ptr<platform::Object> weakObject_;
    const void* uniqueID_;
};
