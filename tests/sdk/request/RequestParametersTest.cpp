/*
 * Checks how a request turns its settings into the parameters dictionary and how a request is
 * rebuilt from such a dictionary. Most tests use the setters and read threadSafeParameters();
 * parameters() is read where its extra effects matter, namely the entry from the request signal
 * and the removal of use-once extras. Other tests send the dictionary through the keyed archive
 * and createWithParameters() to show what survives and which malformed values are ignored. Some
 * inputs are process-wide, such as the time zone, the locale, the user defaults, the application
 * object and the signal writer, so they affect requests that never set them.
 */
#include "RequestTestSupport.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/AdvertisingIdentifierManager.h"
#include "sdk/ad/ZAZRequest.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVALogger.h"

#include <atomic>
#include <functional>
#include <thread>

using namespace platform;
using RequestParameters = RequestTest;

namespace {

// Keys that a fresh request must not contain. A new optional key belongs here too, or the first
// test will not notice it going out unasked.
const char* const kTargetingKeys[] = {"adtest",  "extras", "cust_gender", "cust_age", "kw",  "tag_for_child_directed_treatment",
                                      "url",     "request_agent", "zule", "custom_targeting", "options", "ene",
                                      "native_templates", "native_version", "native_custom_templates", "render_in_browser"};

} // namespace

TEST_F(RequestParameters, FreshRequestCarriesVersionOriginClassAndDeviceOnly) {
    auto request = DVARequest::request();
    Dictionary p = request->threadSafeParameters();
    EXPECT_EQ(p.get("js"), Value("zoro-sdk-i-v7.17.0"));
    EXPECT_EQ(p.get("request_origin"), Value("pub"));
    // The class name travels with the parameters so that createWithParameters() can build the same
    // class again.
    EXPECT_EQ(p.get("_request_object_properties"), Value(Dictionary{{"class", "DVARequest"}}));
    // Only the presence of the device entries is checked, not their values.
    for (const auto& [key, value] : DVADevice::sharedInstance()->parameters()) EXPECT_TRUE(p.contains(key)) << key;
    for (const char* key : kTargetingKeys) EXPECT_FALSE(p.contains(key)) << key;
    // Without a request signal the two dictionaries agree.
    EXPECT_EQ(request->parameters(), p);
}

// Each row applies one setter to a new request and looks up one key, so rows cannot influence each
// other.
TEST_F(RequestParameters, TargetingEntriesAndTheirTypes) {
    struct Case {
        const char* name;
        std::function<void(DVARequest&)> set;
        const char* key;
        std::optional<Value> expected;  // nullopt: no entry
    };
    // Some input leaves no entry at all: gender 3, a URL of white space only, an empty targeting
    // dictionary and a place given only as a description. The child flag is different: NO goes out
    // as "0", which keeps it distinct from a flag that was never set. The origin has a default, so
    // it takes an explicit nullopt to remove it.
    const Case cases[] = {
        {"gender 2", [](DVARequest& r) { r.setGender(2); }, "cust_gender", Value("2")},
        {"gender 1", [](DVARequest& r) { r.setGender(1); }, "cust_gender", Value("1")},
        {"gender 3", [](DVARequest& r) { r.setGender(3); }, "cust_gender", std::nullopt},
        {"birthday", [](DVARequest& r) { r.setBirthdayWithMonthDayYear(3, 7, 1985); }, "cust_age", Value("19850307")},
        {"blank url", [](DVARequest& r) { r.setContentURL(" \t "); }, "url", std::nullopt},
        {"padded url", [](DVARequest& r) { r.setContentURL("  \nhttp://e.com/a \n"); }, "url", Value("http://e.com/a")},
        {"child NO", [](DVARequest& r) { r.tagForChildDirectedTreatment(false); }, "tag_for_child_directed_treatment",
         Value("0")},
        {"child YES", [](DVARequest& r) { r.tagForChildDirectedTreatment(true); }, "tag_for_child_directed_treatment",
         Value("1")},
        {"empty targeting", [](DVARequest& r) { r.setCustomTargeting(Dictionary{}); }, "custom_targeting", std::nullopt},
        {"targeting", [](DVARequest& r) { r.setCustomTargeting(Dictionary{{"k", "v"}}); }, "custom_targeting",
         Value(Dictionary{{"k", "v"}})},
        {"keywords", [](DVARequest& r) { r.setKeywords(Array{"a", "b"}); }, "kw", Value(Array{"a", "b"})},
        {"agent", [](DVARequest& r) { r.setRequestAgent("layer"); }, "request_agent", Value("layer")},
        {"options", [](DVARequest& r) { r.setAdConfigurationParameters(Dictionary{{"o", 1}}); }, "options",
         Value(Dictionary{{"o", 1}})},
        {"native express", [](DVARequest& r) { r.setNativeExpressEnabled(true); }, "ene", Value(1)},
        {"origin", [](DVARequest& r) { r.setOrigin("mediation"); }, "request_origin", Value("mediation")},
        {"no origin", [](DVARequest& r) { r.setOrigin(std::nullopt); }, "request_origin", std::nullopt},
        {"described place", [](DVARequest& r) { r.setLocationWithDescription("Berlin"); }, "zule", std::nullopt},
    };
    for (const Case& c : cases) {
        auto request = DVARequest::request();
        c.set(*request);
        Dictionary p = request->threadSafeParameters();
        const Value* value = p.find(c.key);
        if (!c.expected) {
            EXPECT_EQ(value, nullptr) << c.name;
            continue;
        }
        // Guards the dereferences below; a failure here ends the whole test, not just this row.
        ASSERT_NE(value, nullptr) << c.name;
        EXPECT_EQ(*value, *c.expected) << c.name;
        EXPECT_EQ(value->type(), c.expected->type()) << c.name;  // "1" stays a string, 1 a number
    }
}

TEST_F(RequestParameters, PreciseLocationGoesOutAsItsDictionary) {
    auto request = DVARequest::request();
    request->setLocationWithLatitudeLongitudeAccuracy(52.5f, 13.4f, 20.0f);
    Dictionary p = request->threadSafeParameters();
    ASSERT_TRUE(request->location());
    // The entry is compared with the location's own dictionary, so this test does not fix the
    // format of that dictionary.
    EXPECT_EQ(p.get("zule"), Value(*request->location()->dictionaryRepresentation()));
}

TEST_F(RequestParameters, BirthdayIsTheGregorianDayInTheDeviceTimeZone) {
    // Zones far east and west of GMT, and locales with other calendars or digits.
    const char* zones[] = {"Pacific/Kiritimati", "Pacific/Pago_Pago", "Asia/Kolkata"};
    // A formatter that followed the device locale would go wrong here: the Thai Buddhist calendar,
    // for example, counts the year 1985 as 2528. The string has to stay "19850307" in every
    // combination.
    const char* locales[] = {"en_US", "th_TH", "ar_EG", "ja_JP@calendar=japanese"};
    for (const char* zone : zones) {
        ASSERT_TRUE(TimeZone::setCurrent(zone));
        for (const char* locale : locales) {
            Locale::setCurrent(locale);
            auto request = DVARequest::request();
            request->setBirthdayWithMonthDayYear(3, 7, 1985);
            // The birthday is midnight of that day in the zone under test, so the instant moves
            // with the zone while the string below does not.
            EXPECT_EQ(request->birthday(),
                      dateFromGregorianComponents(1985, 3, 7, 0, 0, 0, *TimeZone::create(zone)));
            EXPECT_EQ(request->birthdayString(), "19850307") << zone << " " << locale;
            // Rebuilding parses the string again. It has to use the same calendar and zone as the
            // writing side, or the restored date would differ from the original.
            auto rebuilt = DVARequest::createWithParameters(request->threadSafeParameters());
            EXPECT_EQ(rebuilt->birthday(), request->birthday()) << zone << " " << locale;
        }
    }
    // Both settings are process-wide and would otherwise carry over into later tests.
    Locale::resetCurrent();
    TimeZone::resetCurrent();
}

TEST_F(RequestParameters, FormatParametersGiveNativeKeys) {
    // The first two entries feed several keys: the format names are joined to "a,b", the template
    // ids to "1,2", and the allowed response type "x" becomes a key of its own with the value
    // true. The third entry is not a dictionary and is skipped.
    const Array formats = {Dictionary{{"format", "a"}, {"allowed_response_types", Array{"x"}}},
                           Dictionary{{"format", "b"}, {"custom_template_ids", Array{"1", "2"}}},
                           Value("not a dictionary")};
    auto request = DVARequest::request();
    request->setFormatParameters(formats);
    request->setResponseType(DVAAdResponseType::Mediation);
    Dictionary p = request->threadSafeParameters();
    EXPECT_EQ(p.get("native_templates"), Value("a,b"));
    // The number type matters, because a rebuilt request ignores a native_version that is a
    // string.
    EXPECT_TRUE(p.get("native_version").isInteger());
    EXPECT_EQ(p.get("native_version"), Value(2));
    EXPECT_EQ(p.get("native_custom_templates"), Value("1,2"));
    EXPECT_TRUE(p.get("x").isBool());
    EXPECT_EQ(p.get("x"), Value(true));

    // With an invalid response type the format names and the version disappear, while the template
    // ids and the key "x" stay, as they depend on the formats alone.
    request->setResponseType(DVAAdResponseType::Invalid);
    p = request->threadSafeParameters();
    EXPECT_FALSE(p.contains("native_templates"));
    EXPECT_FALSE(p.contains("native_version"));
    EXPECT_EQ(p.get("native_custom_templates"), Value("1,2"));
    EXPECT_EQ(p.get("x"), Value(true));
}

TEST_F(RequestParameters, TestDevicesMatchOnlyThisDevicesNonEmptyIdentifier) {
    // Tracking has to be on before the identifier is read, since with limited tracking it is empty
    // and no row could match.
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingTrackingEnabled(true);
    const std::string identifier = DVADevice::sharedInstance()->deviceIdentifier();
    ASSERT_FALSE(identifier.empty());
    struct Case {
        Array devices;
        bool adtest;
    };
    // One matching entry anywhere in the list is enough. The number 42, the empty string and the
    // word "Simulator" do not match, and neither does an empty list.
    const Case cases[] = {{{identifier}, true}, {{"other", identifier}, true}, {{42, ""}, false}, {{"Simulator"}, false}, {{}, false}};
    for (const Case& c : cases) {
        auto request = DVARequest::request();
        request->setTestDevices(c.devices);
        EXPECT_EQ(request->isATestDevice(), c.adtest);
        EXPECT_EQ(request->threadSafeParameters().contains("adtest"), c.adtest);
        // The value is looked up only where an entry is expected; its absence in the other rows is
        // covered by the line above.
        if (c.adtest) {
            EXPECT_EQ(request->threadSafeParameters().get("adtest"), Value("on"));
        }
    }
    // With limited ad tracking the identifier is empty, and an empty entry never matches.
    AdvertisingIdentifierManager::sharedManager()->setAdvertisingTrackingEnabled(false);
    auto request = DVARequest::request();
    // The variable still holds the identifier read while tracking was on. The list therefore has
    // an empty entry and one that used to match, and neither may match now.
    request->setTestDevices(Array{"", identifier});
    EXPECT_FALSE(request->isATestDevice());
}

TEST_F(RequestParameters, ApplicationAndDefaultsEntries) {
    auto application = DVAApplication::sharedInstance();
    // This and the next two settings are made outside the request, yet a request created
    // afterwards sends them without any setter being called on it.
    application->setDebugModeEnabled(true);
    application->setInAppPreviewCreativeToken("token");
    UserDefaults::standard()->setBoolForKey(true, kDVARenderInBrowserKey);
    Dictionary p = DVARequest::request()->threadSafeParameters();
    // The debug flag goes out as the string "1", whereas render_in_browser, stored as a bool, goes
    // out as the integer 1.
    EXPECT_EQ(p.get("de"), Value("1"));
    EXPECT_EQ(p.get("gct"), Value("token"));
    EXPECT_TRUE(p.get("render_in_browser").isInteger());
    EXPECT_EQ(p.get("render_in_browser"), Value(1));
}

// ---- Network extras ----

TEST_F(RequestParameters, UseOnceExtrasGoOutWithTheParametersThenLeave) {
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(extrasWith({{"_useOnce", "Y"}, {"zw", "1"}}));
    // Reading them (as the slot does before it asks for the parameters) keeps them.
    ASSERT_TRUE(request->networkExtrasAdditionalParameters());
    ASSERT_TRUE(request->networkExtrasAdditionalParameters());
    // This call delivers the extras, "_useOnce" included, and then drops them from the request.
    // The second call below therefore finds nothing to send.
    Dictionary first = request->parameters();
    EXPECT_EQ(first.get("extras"), Value(Dictionary{{"_useOnce", "Y"}, {"zw", "1"}}));
    EXPECT_FALSE(request->networkExtrasAdditionalParameters());
    EXPECT_FALSE(request->parameters().contains("extras"));

    // Extras without "_useOnce" (or with a false one) stay.
    for (Value useOnce : {Value(), Value("N"), Value(false)}) {
        auto kept = DVARequest::request();
        Dictionary extras{{"zw", "1"}};
        // The null value stands for the case without the key, so it is not stored at all.
        if (!useOnce.isNull()) extras.set("_useOnce", useOnce);
        kept->registerAdNetworkExtras(extrasWith(extras));
        // Had the extras been use-once, this call would have removed them; the two checks after it
        // show that they are still there.
        kept->parameters();
        EXPECT_TRUE(kept->parameters().contains("extras"));
        EXPECT_TRUE(kept->networkExtrasAdditionalParameters());
    }
}

TEST_F(RequestParameters, ExtrasMapByClassAndCacheability) {
    auto request = DVARequest::request();
    EXPECT_TRUE(request->cacheable());
    request->registerAdNetworkExtras(extrasWith({{"a", "1"}}));
    request->registerAdNetworkExtras(extrasWith({{"b", "2"}}));  // replaces the first
    EXPECT_EQ(request->networkExtrasAdditionalParameters(), (Dictionary{{"b", "2"}}));
    EXPECT_TRUE(request->cacheable());
    // The key "_ad" alone makes the request uncacheable, even though its value is null.
    request->registerAdNetworkExtras(extrasWith({{"_ad", Value()}}));
    EXPECT_FALSE(request->cacheable());
    // Taking the "_ad" extras out first means that the next uncacheable result can only come from
    // the extras of the other class.
    request->removeAdNetworkExtrasFor("DVAExtras");
    EXPECT_EQ(request->adNetworkExtrasFor("DVAExtras"), nullptr);
    request->registerAdNetworkExtras(std::make_shared<OtherNetworkExtras>());
    EXPECT_FALSE(request->cacheable());
    EXPECT_NE(request->adNetworkExtrasFor("OtherNetworkExtras"), nullptr);
}

TEST_F(RequestParameters, NilExtrasAreRefusedWithAMessage) {
    ::testing::internal::CaptureStderr();
    auto request = DVARequest::request();
    request->registerAdNetworkExtras(nullptr);
    // Waits until the message has been written; ending the capture earlier could miss it.
    DVALogger::sharedInstance()->waitForLogging();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Must specify extras for registerAdNetworkExtras:."),
              std::string::npos);
    // The refused call leaves the request as it was, with no extras and still cacheable.
    EXPECT_FALSE(request->networkExtrasAdditionalParameters());
    EXPECT_TRUE(request->cacheable());
}

TEST_F(RequestParameters, ContainersCarryOnlyPropertyListValues) {
    auto object = std::make_shared<OtherNetworkExtras>();
    auto request = DVARequest::request();
    // Objects and nulls are placed at the top level and, for the object, inside a nested
    // dictionary, so the filter has to work recursively. From "nested" only "k" survives.
    request->registerAdNetworkExtras(extrasWith(
        {{"_ad", Value(object)}, {"b", "x"}, {"n", Value()}, {"nested", Dictionary{{"o", Value(object)}, {"k", 1}}}}));
    request->setKeywords(Array{"a", Value(object), Value(), "b"});
    request->setCustomTargeting(Dictionary{{"o", Value(object)}});
    request->setTestDevices(Array{Value(object)});
    Dictionary p = request->threadSafeParameters();
    EXPECT_EQ(p.get("extras"), Value(Dictionary{{"b", "x"}, {"nested", Dictionary{{"k", 1}}}}));
    // The remaining keywords close up and keep their order: object and null are dropped, which
    // leaves "a" and "b".
    EXPECT_EQ(p.get("kw"), Value(Array{"a", "b"}));
    // Targeting that loses all its entries to the filter still goes out, as an empty dictionary.
    // Targeting that was set empty gives no entry, as the table of targeting cases shows.
    EXPECT_EQ(p.get("custom_targeting"), Value(Dictionary{}));
    // So the parameters can always be archived, and come back.
    Error error;
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(p), &error);
    ASSERT_TRUE(data) << error.description();
    // The slot still sees the objects it reads from the extras.
    EXPECT_TRUE(request->networkExtrasAdditionalParameters()->get("_ad").isObject());
}

TEST_F(RequestParameters, HugeKeywordListsPassThrough) {
    Array keywords;
    // The keywords are all different, so a cap on the list or a removal of duplicates would both
    // show up in the count.
    for (int i = 0; i < 100000; ++i) keywords.emplace_back("keyword" + std::to_string(i));
    auto request = DVARequest::request();
    request->setKeywords(keywords);
    // Held by value because the dictionary is a temporary that ends with this statement.
    const Value kw = request->threadSafeParameters().get("kw");
    ASSERT_TRUE(kw.isArray());
    EXPECT_EQ(kw.asArray()->size(), 100000u);
}

// ---- Copying, rebuilding, description ----

TEST_F(RequestParameters, CopySharesNoMutableState) {
    auto source = ZAZRequest::request();
    source->setGender(2);
    source->setKeywords(Array{"k"});
    source->setPublisherProvidedID("ppid");
    source->setLocationWithLatitudeLongitudeAccuracy(1.5f, 2.5f, 3.0f);
    source->registerAdNetworkExtras(extrasWith({{"a", "1"}}));
    // The cast fails if copy() returns a plain DVARequest, which would lose the publisher ID.
    auto copy = std::dynamic_pointer_cast<ZAZRequest>(source->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->threadSafeParameters(), source->threadSafeParameters());
    // The parameters just compared equal, so the locations agree in content; this check shows that
    // they are separate objects.
    EXPECT_NE(copy->location(), source->location());
    // Extras of another class make a request uncacheable. If both requests shared one extras map,
    // the cacheable check on the source would fail.
    copy->registerAdNetworkExtras(std::make_shared<OtherNetworkExtras>());
    copy->removeAdNetworkExtrasFor("DVAExtras");
    // Replaces the list in the copy only; the last check reads the source's own list.
    copy->setKeywords(Array{"other"});
    EXPECT_TRUE(source->cacheable());
    EXPECT_TRUE(source->networkExtrasAdditionalParameters());
    EXPECT_EQ(source->keywords(), (Array{"k"}));
}

TEST_F(RequestParameters, RebuiltThroughTheArchiveAsItsOwnClass) {
    // Nearly every property is set, so one that is written but not read back shows up in the final
    // comparison. When a new parameter is meant to survive a rebuild, set it here too.
    auto saved = ZAZRequest::request();
    saved->setGender(1);
    saved->setBirthdayWithMonthDayYear(12, 31, 1999);
    saved->setKeywords(Array{"k1", "k2"});
    saved->tagForChildDirectedTreatment(true);
    saved->setContentURL("http://e.com");
    saved->setRequestAgent("agent");
    saved->setLocationWithLatitudeLongitudeAccuracy(48.1f, 11.5f, 10.0f);
    saved->setCustomTargeting(Dictionary{{"t", "v"}});
    saved->setAdConfigurationParameters(Dictionary{{"o", "p"}});
    saved->setFormatParameters(Array{Dictionary{{"format", "f"}}});
    saved->setResponseType(DVAAdResponseType::Native);
    saved->setPrivateMediationExtras(Dictionary{{"man", "1"}});
    saved->setNativeExpressEnabled(true);
    saved->setTestDevices(Array{"dev"});
    saved->setPublisherProvidedID(" abc ");
    saved->setCategoryExclusions(Array{"c1"});
    saved->registerAdNetworkExtras(extrasWith({{"e", "1"}}));
    // Differs from the default "pub", otherwise the loss of the origin on rebuilding would go
    // unnoticed.
    saved->setOrigin("other");
    const Dictionary parameters = saved->threadSafeParameters();

    auto data = KeyedArchiver::archivedDataWithRootObject(Value(parameters));
    ASSERT_TRUE(data);
    auto restored = KeyedUnarchiver::unarchiveObjectWithData(*data);
    ASSERT_TRUE(restored && restored->isDictionary());
    // Called on DVARequest, the factory still gives a ZAZRequest, because the class name comes
    // from the dictionary.
    auto rebuilt = std::dynamic_pointer_cast<ZAZRequest>(DVARequest::createWithParameters(*restored->asDictionary()));
    ASSERT_TRUE(rebuilt);
    // The spaces around " abc " are already gone in the parameters, so the rebuilt request never
    // sees them.
    EXPECT_EQ(rebuilt->publisherProvidedID(), "abc");
    EXPECT_EQ(rebuilt->categoryExclusions(), (Array{"c1"}));
    EXPECT_EQ(rebuilt->origin(), "pub");  // the origin is not restored
    // Apart from the origin, every entry has to come out of the archive and the rebuilding
    // unchanged.
    Dictionary expected = parameters;
    expected.set("request_origin", "pub");
    EXPECT_EQ(rebuilt->threadSafeParameters(), expected);
}

TEST_F(RequestParameters, RebuildFallsBackToTheReceiversClass) {
    struct Case {
        Value properties;
        const char* expectedClass;
    };
    // The first four rows cannot be used: an unknown name, a class that is not a request, a name
    // that is not a string, and properties that are not a dictionary. Only the last row names a
    // request class, and that class is built although the call is made on DVARequest.
    const Case cases[] = {{Dictionary{{"class", "NoSuchClass"}}, "DVARequest"},
                          {Dictionary{{"class", "DVAExtras"}}, "DVARequest"},
                          {Dictionary{{"class", 7}}, "DVARequest"},
                          {Value("not a dictionary"), "DVARequest"},
                          {Dictionary{{"class", "ZAZRequest"}}, "ZAZRequest"}};
    for (const Case& c : cases) {
        Dictionary p{{"_request_object_properties", c.properties}, {"cust_gender", "2"}};
        auto rebuilt = DVARequest::createWithParameters(p);
        EXPECT_EQ(rebuilt->className(), c.expectedClass);
        // An unusable class name affects the class alone; the other entries are still restored,
        // here "2" as gender 2.
        EXPECT_EQ(rebuilt->gender(), 2);
    }
    // Sent to the ad manager class, an unknown class gives an ad manager request.
    EXPECT_EQ(ZAZRequest::createWithParameters({{"_request_object_properties", Dictionary{{"class", "Nope"}}}})->className(),
              "ZAZRequest");
}

TEST_F(RequestParameters, RebuildIgnoresValuesOfTheWrongType) {
    // The keys are real but the values do not have the form a request writes. Gender is a number
    // instead of the string "2", for example, and the birthday is a string but has dashes where
    // "19850307" is expected.
    Dictionary p{{"cust_gender", 2},  {"cust_age", "1985-03-07"}, {"zule", "here"}, {"kw", "k"},
                 {"tag_for_child_directed_treatment", 1}, {"options", Array{}}, {"url", 5},
                 {"native_version", "2"}, {"request_agent", Array{}}, {"custom_targeting", "x"}, {"ene", "1"},
                 {"extras", "e"}, {"ppid", 3}, {"category_exclusions", "c"}};
    auto rebuilt = std::dynamic_pointer_cast<ZAZRequest>(ZAZRequest::createWithParameters(p));
    ASSERT_TRUE(rebuilt);
    // Zero is what an unset gender reads as, so the numeric 2 was not converted.
    EXPECT_EQ(rebuilt->gender(), 0);
    EXPECT_FALSE(rebuilt->birthday());
    EXPECT_FALSE(rebuilt->location());
    EXPECT_FALSE(rebuilt->keywords());
    // The number 1 leaves the flag unset, which is not the same as NO; a string, even an unknown
    // one, does set it.
    EXPECT_FALSE(rebuilt->childDirectedTreatment());
    EXPECT_FALSE(rebuilt->contentURL());
    EXPECT_EQ(rebuilt->responseType(), DVAAdResponseType::Invalid);
    EXPECT_FALSE(rebuilt->isNativeExpressEnabled());
    EXPECT_FALSE(rebuilt->networkExtrasAdditionalParameters());
    EXPECT_FALSE(rebuilt->publisherProvidedID());
    EXPECT_FALSE(rebuilt->categoryExclusions());
    // A child-directed string that is not true reads as NO.
    EXPECT_EQ(DVARequest::createWithParameters({{"tag_for_child_directed_treatment", "no"}})->childDirectedTreatment(),
              false);
}

TEST_F(RequestParameters, AdManagerKeys) {
    struct Case {
        std::optional<std::string> ppid;
        std::optional<Array> exclusions;
        std::optional<Value> expectedPpid, expectedExclusions;
    };
    // An ID of white space only and an empty exclusion list are treated like unset ones and give
    // no entry. In the second row the ID is trimmed to "abc" while the list goes out as it is.
    const Case cases[] = {{" \n ", Array{}, std::nullopt, std::nullopt},
                          {" abc ", Array{"a", "b"}, Value("abc"), Value(Array{"a", "b"})},
                          {std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        auto request = ZAZRequest::request();
        request->setPublisherProvidedID(c.ppid);
        request->setCategoryExclusions(c.exclusions);
        // Taken before the correlator is updated. The comparison after two updates shows that the
        // correlator is not part of these parameters, even for a request that already exists.
        Dictionary before = request->threadSafeParameters();
        ZAZRequest::updateCorrelator();
        ZAZRequest::updateCorrelator();
        Dictionary p = request->threadSafeParameters();
        EXPECT_EQ(p, before);
        EXPECT_EQ(p.contains("ppid"), c.expectedPpid.has_value());
        if (c.expectedPpid) {
            EXPECT_EQ(p.get("ppid"), *c.expectedPpid);
        }
        EXPECT_EQ(p.contains("category_exclusions"), c.expectedExclusions.has_value());
        if (c.expectedExclusions) {
            EXPECT_EQ(p.get("category_exclusions"), *c.expectedExclusions);
        }
        EXPECT_EQ(p.get("_request_object_properties").asDictionary()->get("class"), Value("ZAZRequest"));
    }
}

TEST_F(RequestParameters, Description) {
    auto request = DVARequest::request();
    const std::string plain = request->description();
    // With the start position 0, rfind() can only match at the very beginning, so this is a prefix
    // test. The digits after "0x" are not fixed and are left unchecked.
    EXPECT_EQ(plain.rfind("<DVARequest 0x", 0), 0u) << plain;
    EXPECT_EQ(plain.back(), '>');
    EXPECT_EQ(plain.find('\n'), std::string::npos);
    request->setGender(2);
    request->setKeywords(Array{"k"});
    request->registerAdNetworkExtras(extrasWith({{"a", "1"}}));
    const std::string full = request->description();
    // The description names the gender in words, whereas the parameters carry it as "2".
    EXPECT_NE(full.find("\ngender:Female"), std::string::npos);
    EXPECT_NE(full.find("\nkeywords:"), std::string::npos);
    EXPECT_NE(full.find("\nadditionalParameters:"), std::string::npos);
    // A property that was not set is left out, not printed with an empty value.
    EXPECT_EQ(full.find("birthday:"), std::string::npos);
}

TEST_F(RequestParameters, VersionStringsAndRequestTypes) {
    EXPECT_EQ(DVARequest::sdkVersion(), "zoro-sdk-i-v7.17.0");
    EXPECT_EQ(DVARequest::sdkVersionIdentifiers(), "-rc.1");
    const std::string metadata = DVARequest::sdkVersionMetadata();
    // The 41 characters are the plus sign and 40 lower-case hexadecimal digits; the search two
    // lines below starts at 1 to skip the sign.
    ASSERT_EQ(metadata.size(), 41u);
    EXPECT_EQ(metadata[0], '+');
    EXPECT_EQ(metadata.find_first_not_of("0123456789abcdef", 1), std::string::npos);
    EXPECT_EQ(DVARequest::extendedSDKVersionNumber(), "zoro-sdk-i-v7.17.0-rc.1" + metadata);
    // Matching is case-sensitive: "xfp" gives 3 but "XFP" gives 0, the same answer as for an empty
    // string.
    const std::pair<const char*, std::int64_t> types[] = {{"zisense", 1}, {"zizad", 2}, {"xfp", 3}, {"XFP", 0}, {"", 0}};
    for (const auto& [text, type] : types) EXPECT_EQ(DVARequest::requestTypeFromString(text), type) << text;
}

// ---- The request signal ----

TEST_F(RequestParameters, RequestSignalEntrySplitAtEquals) {
    struct Case {
        int answer;
        const char* text;
        std::optional<Dictionary> expected;
    };
    // An entry needs the answer 1 and a text with exactly one equals sign and something on both
    // sides of it. The other rows each break one of these conditions.
    const Case cases[] = {{1, "k=v", Dictionary{{"k", "v"}}},
                          {0, "k=v", std::nullopt},
                          {2, "k=v", std::nullopt},
                          {1, "k=", std::nullopt},
                          {1, "=v", std::nullopt},
                          {1, "k=v=w", std::nullopt},
                          {1, "kv", std::nullopt}};
    for (const Case& c : cases) {
        // The text is written whatever the answer is, so the rows with 0 and 2 show that the
        // answer decides and not the mere presence of a text.
        DVASignalsSetRequestSignalWriterForTesting([&c](std::string& signal, bool) {
            signal = c.text;
            return c.answer;
        });
        EXPECT_EQ(DVARequestSignalDictionary(), c.expected) << c.text << " " << c.answer;
        auto request = DVARequest::request();
        Dictionary p = request->parameters();
        if (c.expected) {
            EXPECT_EQ(p.get("k"), Value("v"));
        } else {
            // Without a usable signal nothing is added, not even a partial entry such as "k" from
            // "k=".
            EXPECT_EQ(p, request->threadSafeParameters()) << c.text << " " << c.answer;
        }
    }
}

TEST_F(RequestParameters, SignalFlagComesFromTheDefaults) {
    std::vector<bool> flags;
    // Records the flag of each call and answers 0, as the signal itself does not matter here.
    DVASignalsSetRequestSignalWriterForTesting([&flags](std::string&, bool flag) {
        flags.push_back(flag);
        return 0;
    });
    auto defaults = UserDefaults::standard();
    // The first call has to come before anything is stored, because it shows that a missing
    // default counts as true. The stored strings "0" and "true" are then read as false and true.
    DVARequestSignalDictionary();
    defaults->setObjectForKey(Value("0"), kDVARequestSignalFlagKey);
    DVARequestSignalDictionary();
    defaults->setObjectForKey(Value("true"), kDVARequestSignalFlagKey);
    DVARequestSignalDictionary();
    EXPECT_EQ(flags, (std::vector<bool>{true, false, true}));
}

TEST_F(RequestParameters, ParametersOffTheMainThreadWaitForTheSignal) {
    DVASignalsSetRequestSignalWriterForTesting([](std::string& signal, bool) {
        // The writer has to run on the main thread even though parameters() is called from a
        // worker.
        EXPECT_TRUE(RunLoop::isMainThread());
        signal = "sig=1";
        return 1;
    });
    auto request = DVARequest::request();
    // Use-once extras have to be in the result of a call from another thread as well, and a true
    // bool is accepted for "_useOnce" like the string "Y".
    request->registerAdNetworkExtras(extrasWith({{"_useOnce", true}}));
    std::optional<Dictionary> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = request->parameters();
        done = true;
    });
    // The main thread has to keep running its loop here, since the worker is waiting for the
    // signal that is made on it. Joining at once would leave both threads waiting for each other.
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return done.load(); }));
    worker.join();
    // Read only after the join, so the worker has finished writing the result.
    EXPECT_EQ(result->get("sig"), Value("1"));
    EXPECT_TRUE(result->contains("extras"));
}
