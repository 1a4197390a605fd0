/*
 * Checks the location value type and the service that collects such values from the platform's
 * location manager. The value tests cover which coordinates count as precise, the scaled
 * dictionary form and its way back, copying, and equality with its matching hash. The service
 * tests drive a simulated device: they set its authorisation, start the service, deliver fixes or
 * errors, and let the main loop run until the service has reacted. A fix is taken only while the
 * manager is updating, so each delivery must follow a start. The device model and class registry
 * outlive a single test, so tests put back what they change.
 */
#include "sdk/foundation/DVALocation.h"
#include "sdk/foundation/DVALocationService.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/services/LocationManager.h"
#include "platform/testing/TestEnvironment.h"

#include <cfloat>
#include <cmath>
#include <gtest/gtest.h>

using platform::AuthorizationStatus;
using platform::LocationManager;
using platform::testing::ManualClockScope;
using platform::testing::runMainUntil;
using platform::testing::spinMain;

namespace {

platform::Location fix(double latitude, double longitude, double accuracy) {
    return platform::Location{{latitude, longitude}, accuracy, platform::Date{1767225600.0}};
}

} // namespace

TEST(DVALocation, PreciseOnlyWithinRangeAndAwayFromZero) {
    struct Case {
        float latitude, longitude;
        bool precise;
    } cases[] = {
        {52.5f, 13.4f, true},  {-52.5f, -13.4f, true}, {90.0f, 180.0f, true}, {-90.0f, -180.0f, true},
        {0.0f, 10.0f, false},  {10.0f, 0.0f, false},   {1e-8f, 10.0f, false}, {10.0f, -FLT_EPSILON, false},
        {90.5f, 10.0f, false}, {10.0f, 180.5f, false}, {NAN, 10.0f, false},   {10.0f, INFINITY, false},
    };
    // Creation itself is the check: an imprecise pair gives nullptr. The limits 90 and 180 are
    // allowed, but a coordinate must be further from zero than FLT_EPSILON (about 1.19e-7), so
    // -FLT_EPSILON itself is refused. One bad coordinate is enough to refuse the pair.
    for (const auto& c : cases) {
        auto location = DVALocation::createWithLatitude(c.latitude, c.longitude, 5.0f);
        EXPECT_EQ(location != nullptr, c.precise) << c.latitude << "," << c.longitude;
    }
}

TEST(DVALocation, DictionaryFormScalesAndTruncates) {
    // Holds the clock still, so the timestamp taken at creation is known exactly.
    ManualClockScope clock(1767225600.25);
    auto location = DVALocation::createWithLatitude(52.5f, 13.4f, 65.0f);
    ASSERT_TRUE(location);
    EXPECT_DOUBLE_EQ(location->timestamp(), 1767225600.25);
    auto dictionary = location->dictionaryRepresentation();
    ASSERT_TRUE(dictionary);
    EXPECT_EQ(dictionary->keys(), (std::vector<std::string>{"time", "lat", "long", "radius"}));
    EXPECT_TRUE(dictionary->get("lat").isInteger());
    // Degrees are scaled by 10⁷ into an integer: 52.5 becomes 525000000, with no rounding because
    // 52.5 is exact in a float.
    EXPECT_EQ(dictionary->get("lat").integerValue(), 525000000);
    // 13.4 is held in single precision before it is scaled.
    EXPECT_EQ(dictionary->get("long").integerValue(), 133999996);
    EXPECT_TRUE(dictionary->get("radius").isReal());
    // The radius is scaled by 1000 and stays a real number: 65 becomes 65000.0.
    EXPECT_DOUBLE_EQ(dictionary->get("radius").doubleValue(), 65000.0);
    EXPECT_TRUE(dictionary->get("time").isReal());
    // Seconds are scaled by 10⁶, so the quarter second survives as 250000 in the last digits.
    EXPECT_DOUBLE_EQ(dictionary->get("time").doubleValue(), 1767225600250000.0);

    // Reading the dictionary back must undo all the scalings, closely enough for equality and with
    // the same hash.
    auto back = DVALocation::createWithDictionary(*dictionary);
    EXPECT_TRUE(back->isEqual(*location));
    EXPECT_EQ(back->hash(), location->hash());
    EXPECT_DOUBLE_EQ(back->timestamp(), location->timestamp());

    // Scaled values truncate toward zero: -1.5e-7 × 10⁷ gives -1, not -2.
    auto south = DVALocation::createWithLatitude(-1.5e-7f, -151.5f, 1.0f);
    ASSERT_TRUE(south);
    EXPECT_EQ(south->dictionaryRepresentation()->get("lat").integerValue(), -1);
    EXPECT_EQ(south->dictionaryRepresentation()->get("long").integerValue(), -1515000000);
}

TEST(DVALocation, CachedDictionaryIsAnsweredAsSet) {
    auto location = DVALocation::createWithLatitude(52.5f, 13.4f, 65.0f);
    // The value set here contradicts the coordinates on purpose: getting it back shows that a
    // stored dictionary wins over one computed from latitude and longitude.
    location->setDictionaryRepresentation(platform::Dictionary{{"lat", 1}});
    EXPECT_EQ(location->dictionaryRepresentation(), (platform::Dictionary{{"lat", 1}}));
}

TEST(DVALocation, DescriptionLocations) {
    EXPECT_EQ(DVALocation::createWithLocationDescription(""), nullptr);
    auto a = DVALocation::createWithLocationDescription("Mountain View, CA");
    auto b = DVALocation::createWithLocationDescription("Mountain View, CA");
    ASSERT_TRUE(a && b);
    // An hour apart, so the equality and hash checks below also show that time plays no part in
    // either.
    b->setTimestamp(a->timestamp() + 3600);
    EXPECT_EQ(a->locationDescription(), "Mountain View, CA");
    // There are no coordinates to scale, so this kind of location has no dictionary form and
    // callers must expect nullopt.
    EXPECT_EQ(a->dictionaryRepresentation(), std::nullopt);
    EXPECT_FALSE(a->isPreciseLocation());
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*DVALocation::createWithLocationDescription("Berlin")));

    auto copied = b->copy();
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, b);
    EXPECT_TRUE(copied->isEqual(*b));
    EXPECT_DOUBLE_EQ(copied->timestamp(), b->timestamp());
}

TEST(DVALocation, PreciseDescriptionAndCopy) {
    auto location = DVALocation::createWithLatitude(52.5f, 13.4f, 65.0f);
    // A precise location makes its description from the coordinates, with six decimals.
    EXPECT_EQ(location->locationDescription(), "52.500000,13.400000");
    // A time far from the creation time, so a copy that took the current time instead would fail
    // below.
    location->setTimestamp(12.5);
    auto copied = location->copy();
    ASSERT_TRUE(copied);
    EXPECT_TRUE(copied->isEqual(*location));
    EXPECT_DOUBLE_EQ(copied->timestamp(), 12.5);
    // A precise value and a description of the same text are never equal.
    auto described = DVALocation::createWithLocationDescription("52.500000,13.400000");
    EXPECT_FALSE(location->isEqual(*described));
    EXPECT_FALSE(described->isEqual(*location));
}

TEST(DVALocation, EmptyDictionaryGivesNeitherPositionNorDescription) {
    // Unlike createWithLatitude, this always hands back an object here, even with nothing usable
    // inside, so a non-null result does not mean a position.
    auto location = DVALocation::createWithDictionary({});
    ASSERT_TRUE(location);
    EXPECT_FALSE(location->isPreciseLocation());
    EXPECT_EQ(location->locationDescription(), "");
    EXPECT_EQ(location->dictionaryRepresentation(), std::nullopt);
    // With neither a position nor a description there is nothing to build a copy from, so callers
    // of copy() must handle nullptr.
    EXPECT_EQ(location->copy(), nullptr);
    // Entries of other types read as 0.
    auto odd = DVALocation::createWithDictionary({{"lat", platform::Array{1}}, {"long", platform::Dictionary{}}});
    EXPECT_FALSE(odd->isPreciseLocation());
}

TEST(DVALocation, EqualValuesHashAlike) {
    struct Case {
        // Each row holds two locations and whether they count as equal. Every pair of fields must
        // differ by less than FLT_EPSILON, which is 2⁻²³. One float step up from 0.5 is 2⁻²⁴, so
        // it passes; two steps make exactly 2⁻²³ and fail.
        float lat1, lon1, acc1, lat2, lon2, acc2;
        bool equal;
    } cases[] = {
        {52.5f, 13.4f, 65.0f, 52.5f, 13.4f, 65.0f, true},
        // Within the epsilon: neighbouring floats below 1.
        {0.5f, 0.75f, 0.25f, std::nextafter(0.5f, 1.0f), std::nextafter(0.75f, 0.0f), std::nextafter(0.25f, 1.0f), true},
        {1.0f, 10.0f, 0.0f, std::nextafter(1.0f, 0.0f), 10.0f, 1e-8f, true},
        {-1.0f, -10.0f, 5.0f, std::nextafter(-1.0f, 0.0f), -10.0f, 5.0f, true},
        // Two steps apart below 1, one step apart from 1 on: a full epsilon, not equal.
        {0.5f, 10.0f, 1.0f, std::nextafter(std::nextafter(0.5f, 1.0f), 1.0f), 10.0f, 1.0f, false},
        {1.5f, 10.0f, 1.0f, std::nextafter(1.5f, 0.0f), 10.0f, 1.0f, false},
        // Neighbouring floats at 2 and above are a full epsilon or more apart.
        {2.0f, 10.0f, 1.0f, std::nextafter(2.0f, 0.0f), 10.0f, 1.0f, false},
        {52.5f, 13.4f, 65.0f, std::nextafter(52.5f, 90.0f), 13.4f, 65.0f, false},
        {52.5f, 13.4f, 65.0f, 52.5f, 13.4f, 66.0f, false},
    };
    for (const auto& c : cases) {
        auto a = DVALocation::createWithLatitude(c.lat1, c.lon1, c.acc1);
        auto b = DVALocation::createWithLatitude(c.lat2, c.lon2, c.acc2);
        ASSERT_TRUE(a && b);
        b->setTimestamp(a->timestamp() + 100);  // the time never matters
        EXPECT_EQ(a->isEqual(*b), c.equal) << c.lat1 << " " << c.lat2;
        // Equal locations must share a hash even when their floats differ in the last bit, as 0.5
        // and its neighbour do. The reverse is not demanded: unequal locations may collide.
        if (a->isEqual(*b)) {
            EXPECT_EQ(a->hash(), b->hash()) << c.lat1 << " " << c.lat2;
        }
    }
}

// Gives each test a new service with both switches on and the device authorised, so a test only
// has to change the one condition it is about. The device model is static, hence the reset on both
// sides of the test.
class DVALocationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LocationManager::resetDeviceModel();
        LocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
        service = DVALocationService::create();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // service without a null check.
        ASSERT_TRUE(service);
        service->setFeatureEnabled(true);
        service->setPublisherAuthorized(true);
    }
    void TearDown() override { LocationManager::resetDeviceModel(); }

    // Starts, delivers one fix, and waits for it to be stored.
    void collect(double latitude = 52.5, double longitude = 13.4, double accuracy = 65) {
        service->updateLocation();
        // Without this check a start that failed would go unnoticed, since the wait below ends at
        // once when the manager is not updating. A fatal failure here leaves only collect(), not
        // the calling test.
        ASSERT_TRUE(service->locationManager()->isUpdatingLocation());
        // The first fix is a decoy with other values: storing it instead of the last one would
        // show up in the coordinates.
        LocationManager::deliverLocations({fix(1, 1, 1), fix(latitude, longitude, accuracy)});
        ASSERT_TRUE(runMainUntil([&] { return !service->locationManager()->isUpdatingLocation(); }));
    }

    std::shared_ptr<DVALocationService> service;
};

TEST_F(DVALocationServiceTest, OneFixPerStart) {
    EXPECT_EQ(service->location(), nullptr);
    collect();
    auto location = service->location();
    ASSERT_TRUE(location);  // the last fix of the list
    EXPECT_FLOAT_EQ(location->latitude(), 52.5f);
    EXPECT_FLOAT_EQ(location->longitude(), 13.4f);
    EXPECT_FLOAT_EQ(location->accuracy(), 65.0f);
    EXPECT_NE(service->location(), service->location());  // each read is a copy

    // Stopped after the fix: a later fix is not taken until the next start.
    LocationManager::deliverLocations({fix(48.1, 11.6, 10)});
    // Gives a wrongly accepted fix the chance to arrive; without it the next check could pass
    // merely by being early.
    spinMain();
    EXPECT_FLOAT_EQ(service->location()->latitude(), 52.5f);
    collect(48.1, 11.6, 10);
    EXPECT_FLOAT_EQ(service->location()->latitude(), 48.1f);
}

TEST_F(DVALocationServiceTest, EverySwitchMustAllow) {
    struct Case {
        bool feature, publisher;
        AuthorizationStatus status;
        // The last field serves twice: whether updating starts, and whether the fix collected
        // beforehand survives.
        bool servicesEnabled, starts;
    } cases[] = {
        {true, true, AuthorizationStatus::AuthorizedAlways, true, true},
        {true, true, AuthorizationStatus::AuthorizedWhenInUse, true, true},
        {false, true, AuthorizationStatus::AuthorizedAlways, true, false},
        {true, false, AuthorizationStatus::AuthorizedAlways, true, false},
        {true, true, AuthorizationStatus::NotDetermined, true, false},
        {true, true, AuthorizationStatus::Denied, true, false},
        {true, true, AuthorizationStatus::Restricted, true, false},
        {true, true, AuthorizationStatus::AuthorizedAlways, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // Every round first allows everything and collects a fix. Otherwise a switch turned off by
        // the previous row would carry over, and there would be no stored fix whose loss could be
        // seen.
        service->setFeatureEnabled(true);
        service->setPublisherAuthorized(true);
        LocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedAlways);
        LocationManager::setLocationServicesEnabled(true);
        collect();
        ASSERT_TRUE(service->location());

        service->setFeatureEnabled(c.feature);
        service->setPublisherAuthorized(c.publisher);
        LocationManager::setLocationServicesEnabled(c.servicesEnabled);
        // Changing the status directly, without delivering the change to delegates.
        LocationManager::setAuthorizationStatus(c.status);
        spinMain();
        service->updateLocation();
        EXPECT_EQ(service->locationManager()->isUpdatingLocation(), c.starts);
        // Whatever turned the service off also dropped the fix.
        EXPECT_EQ(service->location() != nullptr, c.starts);
        // Rows that start are never given a fix, so the manager would still be running when the
        // next round begins.
        service->locationManager()->stopUpdatingLocation();
    }
}

TEST_F(DVALocationServiceTest, TurningASwitchOffDropsTheFix) {
    collect();
    service->setPublisherAuthorized(false);
    // Read straight after the setter, with no turn of the main loop: the fix must be gone by the
    // time the setter returns.
    EXPECT_EQ(service->location(), nullptr);
    service->setPublisherAuthorized(true);
    collect();
    service->setFeatureEnabled(false);
    EXPECT_EQ(service->location(), nullptr);
}

TEST_F(DVALocationServiceTest, LosingAuthorisationDropsTheFix) {
    collect();
    // Moving from one authorised status to another must not cost the fix.
    LocationManager::setAuthorizationStatus(AuthorizationStatus::AuthorizedAlways);  // authorised: nothing
    spinMain();
    EXPECT_TRUE(service->location());
    LocationManager::setAuthorizationStatus(AuthorizationStatus::Denied);
    // Polls instead of reading once, because the loss may take effect only after the main loop has
    // run.
    ASSERT_TRUE(runMainUntil([&] { return service->location() == nullptr; }));
}

TEST_F(DVALocationServiceTest, FailureStopsButKeepsTheFix) {
    collect();
    // The first fix stopped the manager, so a second start is needed for the error to meet a
    // running update.
    service->updateLocation();
    LocationManager::deliverError(platform::Error(platform::kLocationErrorDomain, 0));
    ASSERT_TRUE(runMainUntil([&] { return !service->locationManager()->isUpdatingLocation(); }));
    EXPECT_TRUE(service->location());
}

TEST_F(DVALocationServiceTest, ImpreciseFixClearsTheLastOne) {
    collect();
    // Position 0,0 is not precise, so no location can be made from it. The older fix is cleared
    // rather than kept, and the manager still stops, which is what lets collect() finish.
    collect(0, 0, 5);
    EXPECT_EQ(service->location(), nullptr);
}

// Does not use the fixture, whose SetUp needs create() to succeed.
TEST(DVALocationServiceAbsent, NoServiceWithoutTheManagerClass) {
    auto info = platform::ClassRegistry::shared().classNamed(platform::kLocationManagerClassName);
    // Checked before the class is removed, because the entry is dereferenced at the end to
    // register it again.
    ASSERT_TRUE(info);
    platform::ClassRegistry::shared().removeClass(platform::kLocationManagerClassName);
    // These checks are non-fatal on purpose of order: even if one fails, the class is registered
    // again below.
    EXPECT_EQ(DVALocationService::create(), nullptr);
    EXPECT_EQ(DVALocationService::sharedInstance(), nullptr);
    platform::ClassRegistry::shared().registerClass(*info);
}
