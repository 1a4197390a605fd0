/*
 * Makes, converts and compares locations that are either a coordinate fix or a text.
 * isPreciseLocation decides which of the two a value is, and equality, hash and copy choose their
 * path by it. The coordinate and text factories stamp the current wall time, while the dictionary
 * factory takes the time from its entries.
 */
#include "sdk/foundation/DVALocation.h"

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Text.h"

#include <cfloat>
#include <cmath>
#include <functional>

namespace {

double nowSince1970() { return platform::Clock::current()->wall(); }

// Subtracts in double so that rounding to float cannot blur a difference close to the limit. A NaN
// on either side gives false.
bool withinEpsilon(float a, float b) { return std::fabs(static_cast<double>(a) - static_cast<double>(b)) < FLT_EPSILON; }

// Equality allows a difference below FLT_EPSILON, which is not transitive, so
// the hash may only use what every equal value shares. From magnitude 1 on,
// neighbouring floats are at least FLT_EPSILON apart, and the largest float
// below 2 is exactly FLT_EPSILON from 2; so a value of magnitude 2 or more is
// equal only to itself and its bits can be hashed. All smaller magnitudes
// share one bucket.
std::size_t componentHash(float value) {
    if (std::fabs(value) >= 2.0f) return std::hash<float>{}(value);
    return 0x51ed27;
}

} // namespace

DVALocationPtr DVALocation::createWithLatitude(float latitude, float longitude, float accuracy) {
    DVALocationPtr location(new DVALocation());
    location->latitude_ = latitude;
    location->longitude_ = longitude;
    location->accuracy_ = accuracy;
    location->timestamp_ = nowSince1970();
    // The test reads the members, so they have to be filled in first. Latitude 0 with longitude 10
    // gives nullptr, since 0 is not above the epsilon. The accuracy plays no part in the test.
    return location->isPreciseLocation() ? location : nullptr;
}

DVALocationPtr DVALocation::createWithLocationDescription(const std::string& description) {
    if (description.empty()) return nullptr;
    DVALocationPtr location(new DVALocation());
    location->locationDescription_ = description;
    location->timestamp_ = nowSince1970();
    return location;
}

DVALocationPtr DVALocation::createWithDictionary(const platform::Dictionary& dictionary) {
    DVALocationPtr location(new DVALocation());
    // Undoes the scaling of dictionaryRepresentation: 515000000 under "lat" becomes 51.5, 65000
    // under "radius" becomes 65, and "time" goes from microseconds to seconds. The division runs
    // in double and only its result is narrowed to float.
    location->latitude_ = static_cast<float>(dictionary.get("lat").doubleValue() / 10000000.0);
    location->longitude_ = static_cast<float>(dictionary.get("long").doubleValue() / 10000000.0);
    location->accuracy_ = static_cast<float>(dictionary.get("radius").doubleValue() / 1000.0);
    location->timestamp_ = dictionary.get("time").doubleValue() / 1000000.0;
    return location;
}

bool DVALocation::isPreciseLocation() const {
    float lat = std::fabs(latitude_);
    float lon = std::fabs(longitude_);
    // Written so that NaN fails every test.
    return lat <= 90.0f && lon <= 180.0f && lat > FLT_EPSILON && lon > FLT_EPSILON;
}

std::string DVALocation::locationDescription() const {
    if (locationDescription_) return *locationDescription_;
    if (!isPreciseLocation()) return "";
    return platform::format("%f,%f", {static_cast<double>(latitude_), static_cast<double>(longitude_)});
}

std::optional<platform::Dictionary> DVALocation::dictionaryRepresentation() const {
    // The cache comes before the precision test, so a dictionary stored through the setter is
    // returned even for an imprecise value.
    if (dictionaryRepresentation_) return dictionaryRepresentation_;
    if (!isPreciseLocation()) return std::nullopt;
    // Latitude and longitude are widened before the product because a float's 24 significant bits
    // cannot hold every integer of this size. The cast then cuts toward zero: 51.5 gives
    // 515000000.
    dictionaryRepresentation_ = platform::Dictionary{
        {"time", timestamp_ * 1000000.0},
        {"lat", static_cast<long long>(static_cast<double>(latitude_) * 10000000.0)},
        {"long", static_cast<long long>(static_cast<double>(longitude_) * 10000000.0)},
        {"radius", static_cast<double>(accuracy_) * 1000.0},
    };
    return dictionaryRepresentation_;
}

bool DVALocation::isEqual(const platform::Object& other) const {
    if (this == &other) return true;
    auto* location = dynamic_cast<const DVALocation*>(&other);
    if (!location) return false;
    bool precise = isPreciseLocation();
    // A precise and an imprecise value are never equal, even with the same text. This matches
    // hash, which takes a different path for each kind.
    if (precise != location->isPreciseLocation()) return false;
    if (precise) {
        return withinEpsilon(latitude_, location->latitude_) && withinEpsilon(longitude_, location->longitude_) &&
               withinEpsilon(accuracy_, location->accuracy_);
    }
    return locationDescription() == location->locationDescription();
}

std::size_t DVALocation::hash() const {
    // Hashes the same string that isEqual compares, so equal imprecise values share a hash.
    if (!isPreciseLocation()) return std::hash<std::string>{}(locationDescription());
    std::size_t h = componentHash(latitude_);
    // Multiplying before adding makes the order of the components count. The time is left out
    // because isEqual ignores it, and equal values must hash alike.
    h = h * 31 + componentHash(longitude_);
    return h * 31 + componentHash(accuracy_);
}

DVALocationPtr DVALocation::copy() const {
    DVALocationPtr copied = isPreciseLocation() ? createWithLatitude(latitude_, longitude_, accuracy_)
                                                : createWithLocationDescription(locationDescription());
    // The factory has just stamped the current time, so the original time is put back.
    if (copied) copied->timestamp_ = timestamp_;
    return copied;
}
