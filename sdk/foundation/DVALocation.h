#pragma once
// DVALocation: a value holding either a precise position (latitude,
// longitude, accuracy, time) or a free-text description of a place, with the
// integer dictionary form that travels in ad requests.
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

class DVALocation;
using DVALocationPtr = std::shared_ptr<DVALocation>;

class DVALocation : public platform::Object {
public:
    // The current time and the three values; nullptr unless the result is precise.
    static DVALocationPtr createWithLatitude(float latitude, float longitude, float accuracy);
    // The current time and the text; nullptr for an empty text.
    static DVALocationPtr createWithLocationDescription(const std::string& description);
    // From the dictionary form ("lat", "long", "radius", "time"); missing or
    // non-numeric entries read as 0. No precision test.
    static DVALocationPtr createWithDictionary(const platform::Dictionary& dictionary);

    float latitude() const { return latitude_; }
    float longitude() const { return longitude_; }
    float accuracy() const { return accuracy_; }
    // Seconds since 1970.
    double timestamp() const { return timestamp_; }
    void setTimestamp(double timestamp) { timestamp_ = timestamp; }

    // Latitude and longitude within range and not within the single-precision
    // epsilon of 0; NaN is not precise.
    bool isPreciseLocation() const;
    // The stored text; else "%f,%f" of latitude and longitude when precise; else "".
    std::string locationDescription() const;
    void setLocationDescription(std::optional<std::string> description) { locationDescription_ = std::move(description); }
    // The cached dictionary form; else nullopt when not precise; else built and cached.
    std::optional<platform::Dictionary> dictionaryRepresentation() const;
    void setDictionaryRepresentation(std::optional<platform::Dictionary> dictionary) {
        dictionaryRepresentation_ = std::move(dictionary);
    }

    // Precise values are equal when latitude, longitude and accuracy each
    // differ by less than the single-precision epsilon; others by their
    // description. The time is not compared.
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    // A new value made the same way, keeping the timestamp; nullptr when the
    // value is neither precise nor described.
    DVALocationPtr copy() const;

private:
    DVALocation() = default;

    float latitude_ = 0;
    float longitude_ = 0;
    float accuracy_ = 0;
    double timestamp_ = 0;
    std::optional<std::string> locationDescription_;
    mutable std::optional<platform::Dictionary> dictionaryRepresentation_;
};
