/*
 * Gives objects an identity that outlives them: the address is stored once at creation, and both
 * hash and equality use it rather than the weak pointer. Set lookup wraps the object in a
 * temporary reference and searches for its equal.
 */
#include "sdk/foundation/DVAWeakReference.h"

#include <cstdio>

std::size_t DVAWeakReferenceHash::operator()(const DVAWeakReferencePtr& reference) const {
    return reference ? reference->hash() : 0;
}

bool DVAWeakReferenceEqual::operator()(const DVAWeakReferencePtr& a, const DVAWeakReferencePtr& b) const {
    // Two null references are equal, a null and a set one are not; the hash of 0 for null agrees
    // with this.
    if (!a || !b) return a == b;
    return a->isEqual(*b);
}

DVAWeakReference::DVAWeakReference(const platform::ObjectPtr& object)
    : weakObject_(object), uniqueID_(object.get()) {}

DVAWeakReferencePtr DVAWeakReference::create(const platform::ObjectPtr& object) {
    if (!object) return nullptr;
    return std::shared_ptr<DVAWeakReference>(new DVAWeakReference(object));
}

bool DVAWeakReference::setContainsObject(const DVAWeakReferenceSet& set, const platform::ObjectPtr& object) {
    auto probe = create(object);
    return probe && set.count(probe) > 0;
}

bool DVAWeakReference::isEqual(const platform::Object& other) const {
    auto reference = dynamic_cast<const DVAWeakReference*>(&other);
    return reference && reference->uniqueID_ == uniqueID_;
}

std::string DVAWeakReference::description() const {
    // Locked once, so the object stays alive while its text is built.
    auto object = weakObject();
    std::string objectText = object ? object->description() : "(null)";
    char self[32];
    char held[32];
    std::snprintf(self, sizeof self, "%p", static_cast<const void*>(this));
    std::snprintf(held, sizeof held, "%p", uniqueID_);
    return "<" + className() + ": " + self + " weakObject:" + objectText + " uniqueID:" + held + ">";
}
