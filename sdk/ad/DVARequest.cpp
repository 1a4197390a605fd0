/*
 * Holds an ad request's targeting and turns it into a parameter dictionary and back.
 * threadSafeParameters writes the fields out, parameters adds the request signal and then drops
 * one-time extras, and initWithParameters reads a saved dictionary into a fresh object. The
 * writing and reading sides share key names and text forms, so a key changed in one has to change
 * in the other. Copies and rebuilt requests are created first and filled in afterwards, through
 * makeInstance or the class registry, which lets a subclass keep its own type.
 */
#include "sdk/ad/DVARequest.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/foundation/DVANetwork.h"
#include "sdk/foundation/DVAStartupTrigger.h"
#include "sdk/foundation/DVAValueStrings.h"

#include <set>

namespace {

// "yyyyMMdd" in the Gregorian calendar and the device's time zone, with
// Western digits whatever the device's locale.
const platform::DateFormatter& birthdayFormatter() {
    // Created once and never freed. Writing and reading share it, so birthdayString turns 7 March
    // 1985 into "19850307" and initWithParameters reads the same text back.
    static platform::DateFormatter* formatter = [] {
        auto* f = new platform::DateFormatter("yyyyMMdd", platform::Locale::create("en_US_POSIX"));
        f->setCalendarIdentifier("gregorian");
        return f;
    }();
    return *formatter;
}

// Absent text and text of nothing but whitespace both give nullopt, so "  " sends no value while "
// a " gives "a".
std::optional<std::string> trimmedNonEmpty(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = platform::trimming(*text, platform::CharacterSet::whitespacesAndNewlines());
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Sets the key only when the value can be archived at least in part. A container keeps its key
// even if every element is dropped, because DVAPropertyListValue then returns an empty container.
void setPropertyList(platform::Dictionary& dictionary, const std::string& key, const platform::Value& value) {
    if (auto clean = DVAPropertyListValue(value)) dictionary.set(key, std::move(*clean));
}

// The format keys of the format parameter dictionaries.
void addFormatKeys(platform::Dictionary& p, const platform::Array& formatParameters, DVAAdResponseType responseType) {
    std::vector<std::string> formats;
    // A set, so a response type allowed by several entries is written once.
    std::set<std::string> allowedResponseTypes;
    for (const platform::Value& entry : formatParameters) {
        const platform::Dictionary* d = entry.asDictionary();
        if (!d) continue;
        // The native ad types give their format as a number; other formats may be text.
        if (const platform::Value& format = d->get("format"); format.isString() || format.isNumber())
            formats.push_back(format.stringValue());
        if (const platform::Array* types = d->get("allowed_response_types").asArray())
            for (const platform::Value& type : *types)
                if (const std::string* name = type.asString()) allowedResponseTypes.insert(*name);
        // The ids go out as one comma-separated text: "12" and "34" become "12,34". An empty list
        // leaves the key unset.
        if (const platform::Array* ids = d->get("custom_template_ids").asArray(); ids && !ids->empty()) {
            std::string joined;
            for (const platform::Value& id : *ids) joined += (joined.empty() ? "" : ",") + id.stringValue();
            p.set("native_custom_templates", joined);
        }
    }
    // The formats of all the entries are joined in entry order, so entries with "a" and "b" give
    // "a,b".
    std::string joined;
    for (const std::string& format : formats) joined += (joined.empty() ? "" : ",") + format;
    // Both keys need at least one format and a response type other than Invalid. The allowed
    // response types below do not depend on either.
    if (!joined.empty() && responseType != DVAAdResponseType::Invalid) {
        p.set("native_templates", joined);
        p.set("native_version", platform::Value(static_cast<long long>(responseType)));
    }
    // Each allowed type name becomes a key of its own in the request rather than an item in a
    // list.
    for (const std::string& type : allowedResponseTypes) p.set(type, true);
}

// Gives a pointer into the dictionary when the value has type T and null otherwise, so
// initWithParameters can skip an entry of the wrong type. The pointer is only good while the
// dictionary lives unchanged.
template <typename T> const T* typed(const platform::Dictionary& d, std::string_view key);
template <> const std::string* typed(const platform::Dictionary& d, std::string_view key) { return d.get(key).asString(); }
template <> const platform::Array* typed(const platform::Dictionary& d, std::string_view key) {
    return d.get(key).asArray();
}
template <> const platform::Dictionary* typed(const platform::Dictionary& d, std::string_view key) {
    return d.get(key).asDictionary();
}

} // namespace

// ---- Creation, copying, description ----

DVARequestPtr DVARequest::request() { return std::shared_ptr<DVARequest>(new DVARequest()); }

DVARequestPtr DVARequest::requestForPageAtURL(const platform::URLPtr& url) {
    auto request = DVARequest::request();
    auto extras = DVAExtras::create();
    extras->setAdditionalParameters(platform::Dictionary{{"_requestUrl", platform::Value(url)}});
    request->registerAdNetworkExtras(extras);
    return request;
}

DVARequest::DVARequest() {
    // The first request of the process starts the SDK, unless something started it before.
    DVAStartEarlyActivities();
}

// copy gets its result's class from here, so a subclass has to override this; the base version
// gives a plain DVARequest.
DVARequestPtr DVARequest::makeInstance() const { return request(); }

// Tries the class named in the saved properties, then receiverClassName, then DVARequest itself,
// so the result is never null. The fields are restored through the virtual initWithParameters once
// the object exists, so a subclass can restore its own as well.
DVARequestPtr DVARequest::createWithParameters(const platform::Dictionary& parameters,
                                               const std::string& receiverClassName) {
    auto& registry = platform::ClassRegistry::shared();
    auto instanceOf = [&registry](const std::string& name) -> DVARequestPtr {
        // The name can come from a saved dictionary, so it is checked before anything is created.
        // A name that fails the check gives null and the next candidate is tried.
        if (!registry.isSubclass(name, "DVARequest")) return nullptr;
        return std::dynamic_pointer_cast<DVARequest>(registry.createInstance(name));
    };
    DVARequestPtr request;
    if (const platform::Dictionary* properties = typed<platform::Dictionary>(parameters, kDVARequestObjectPropertiesKey))
        if (const std::string* name = typed<std::string>(*properties, "class")) request = instanceOf(*name);
    if (!request) request = instanceOf(receiverClassName);
    if (!request) request = DVARequest::request();
    request->initWithParameters(parameters);
    return request;
}

// Handles each key on its own: one that is missing or has the wrong type leaves its field as the
// fresh object had it, and the rest are still restored.
void DVARequest::initWithParameters(const platform::Dictionary& p) {
    // These fields are saved raw in the nested dictionary because the top level holds at most a
    // derived form of them: the format parameters are flattened into joined text, and the test
    // devices show only as "adtest".
    if (const platform::Dictionary* properties = typed<platform::Dictionary>(p, kDVARequestObjectPropertiesKey)) {
        if (auto* v = typed<platform::Array>(*properties, "testDevices")) testDevices_ = *v;
        if (auto* v = typed<platform::Array>(*properties, "formatParameters")) formatParameters_ = *v;
        if (auto* v = typed<platform::Dictionary>(*properties, "privateMediationExtras")) privateMediationExtras_ = *v;
    }
    // Only "1" and "2" are recognized. Other text leaves the gender at 0, which genderString then
    // leaves out.
    if (auto* v = typed<std::string>(p, "cust_gender")) {
        if (*v == "1") gender_ = 1;
        if (*v == "2") gender_ = 2;
    }
    if (auto* v = typed<std::string>(p, "cust_age")) birthday_ = birthdayFormatter().dateFromString(*v);
    if (auto* v = typed<platform::Dictionary>(p, "zule")) location_ = DVALocation::createWithDictionary(*v);
    if (auto* v = typed<platform::Array>(p, "kw")) keywords_ = *v;
    // Three states survive saving: a missing key stays "not stated", while "0" comes back as a
    // stated false.
    if (auto* v = typed<std::string>(p, "tag_for_child_directed_treatment")) childDirectedTreatment_ = platform::stringBoolValue(*v);
    if (auto* v = typed<platform::Dictionary>(p, "options")) adConfigurationParameters_ = *v;
    if (auto* v = typed<std::string>(p, "url")) contentURL_ = *v;
    // The response type is saved under this key, and only along with at least one format. Without
    // the key it stays Invalid.
    if (const platform::Value& v = p.get("native_version"); v.isNumber())
        responseType_ = static_cast<DVAAdResponseType>(v.integerValue());
    if (auto* v = typed<std::string>(p, "request_agent")) requestAgent_ = *v;
    if (auto* v = typed<platform::Dictionary>(p, "custom_targeting")) customTargeting_ = *v;
    if (const platform::Value& v = p.get("ene"); v.isNumber()) nativeExpressEnabled_ = v.boolValue();
    // Only the parameters of the DVAExtras are saved, so they come back in a new DVAExtras object
    // registered under that class.
    if (auto* v = typed<platform::Dictionary>(p, "extras")) {
        auto extras = DVAExtras::create();
        extras->setAdditionalParameters(*v);
        registerAdNetworkExtras(extras);
    }
}

// A new field has to be added here by hand, or copies lose it without warning.
void DVARequest::copyPropertiesTo(DVARequest& copy) const {
    // Removing or replacing extras on the copy leaves the original alone, but a change inside a
    // shared extras object shows in both.
    copy.networkExtras_ = networkExtras_;
    copy.setTestDevices(testDevices_);
    copy.setFormatParameters(formatParameters_);
    copy.setPrivateMediationExtras(privateMediationExtras_);
    copy.setGender(gender_);
    copy.setBirthday(birthday_);
    // setLocation stores a copy, so the two requests do not share a location object as they share
    // extras.
    copy.setLocation(location_);
    copy.setKeywords(keywords_);
    copy.setChildDirectedTreatment(childDirectedTreatment_);
    copy.setContentURL(contentURL_);
    copy.setResponseType(responseType_);
    copy.setRequestAgent(requestAgent_);
    copy.setCustomTargeting(customTargeting_);
    copy.setAdConfigurationParameters(adConfigurationParameters_);
    copy.setOrigin(origin_);
    copy.setNativeExpressEnabled(nativeExpressEnabled_);
}

DVARequestPtr DVARequest::copy() const {
    DVARequestPtr copy = makeInstance();
    copyPropertiesTo(*copy);
    return copy;
}

std::string DVARequest::description() const {
    // An unset value gives empty text, so its whole line drops out of the description.
    auto part = [](const char* format, const std::optional<platform::Value>& value) {
        return value ? platform::format(format, {*value}) : std::string();
    };
    std::string genderPart = gender_ == 1 ? "\ngender:Male" : gender_ == 2 ? "\ngender:Female" : "";
    std::optional<platform::Value> additional;
    if (auto extras = this->extras(); extras && extras->additionalParameters())
        additional = platform::Value(*extras->additionalParameters());
    return platform::format(
        "<%@ %p: %@%@%@%@%@>",
        {className(), static_cast<const void*>(this), genderPart,
         part("\nbirthday:%@", birthday_ ? std::optional<platform::Value>(*birthday_) : std::nullopt),
         part("\nlocation:%@", location_ ? std::optional<platform::Value>(platform::Value(location_)) : std::nullopt),
         part("\nkeywords:%@", keywords_ ? std::optional<platform::Value>(*keywords_) : std::nullopt),
         part("\nadditionalParameters:%@", additional)});
}

// ---- Targeting ----

void DVARequest::setBirthdayWithMonthDayYear(std::int64_t month, std::int64_t day, std::int64_t year) {
    // The arguments are reordered to year, month, day, and the time is midnight. Both this and
    // birthdayFormatter use the device's time zone, so 3, 7, 1985 reads back as "19850307" while
    // that zone stays the same.
    birthday_ = platform::dateFromGregorianComponents(static_cast<int>(year), static_cast<int>(month),
                                                      static_cast<int>(day), 0, 0, 0, platform::TimeZone::current());
}

void DVARequest::setLocationWithLatitudeLongitudeAccuracy(float latitude, float longitude, float accuracy) {
    location_ = DVALocation::createWithLatitude(latitude, longitude, accuracy);
}

void DVARequest::setLocationWithDescription(const std::string& description) {
    location_ = DVALocation::createWithLocationDescription(description);
}

// ---- Network extras ----

void DVARequest::registerAdNetworkExtras(const DVAAdNetworkExtrasPtr& extras) {
    if (!extras) {
        DVALogger::sharedInstance()->logPublicMessage(
            platform::format("Must specify extras for %@.", {"registerAdNetworkExtras:"}));
        return;
    }
    // The key is the name the object itself reports, so a request holds at most one extras object
    // for each class name.
    networkExtras_[extras->className()] = extras;
}

DVAAdNetworkExtrasPtr DVARequest::adNetworkExtrasFor(const std::string& extrasClassName) const {
    auto found = networkExtras_.find(extrasClassName);
    return found == networkExtras_.end() ? nullptr : found->second;
}

void DVARequest::removeAdNetworkExtrasFor(const std::string& extrasClassName) { networkExtras_.erase(extrasClassName); }

std::shared_ptr<DVAExtras> DVARequest::extras() const {
    // The lookup goes by exact name: an object that reports another class name is not found here,
    // even if it derives from DVAExtras.
    return std::dynamic_pointer_cast<DVAExtras>(adNetworkExtrasFor("DVAExtras"));
}

std::optional<platform::Dictionary> DVARequest::networkExtrasAdditionalParameters() const {
    auto extras = this->extras();
    return extras ? extras->additionalParameters() : std::nullopt;
}

// Takes out the whole DVAExtras object, not just the flag, so its other parameters go with it.
// Anyone who needs them has to read them first, as parameters does. Extras of other classes stay.
bool DVARequest::consumeUseOnceNetworkExtras() {
    auto parameters = networkExtrasAdditionalParameters();
    if (!parameters || !parameters->get(kDVAExtrasUseOnceKey).boolValue()) return false;
    removeAdNetworkExtrasFor("DVAExtras");
    return true;
}

// A request without extras is cacheable. The "_ad" key counts by its presence, whatever its value.
bool DVARequest::cacheable() const {
    for (const auto& [name, extras] : networkExtras_)
        if (!std::dynamic_pointer_cast<DVAExtras>(extras)) return false;
    auto parameters = networkExtrasAdditionalParameters();
    return !(parameters && parameters->contains(kDVAExtrasAdKey));
}

// ---- Derived values ----

std::optional<std::string> DVARequest::genderString() const {
    if (gender_ == 1) return "1";
    if (gender_ == 2) return "2";
    return std::nullopt;
}

std::optional<std::string> DVARequest::birthdayString() const {
    if (!birthday_) return std::nullopt;
    return birthdayFormatter().stringFromDate(*birthday_);
}

// Trimming happens here and not in the setter, so contentURL still returns exactly what was set.
std::optional<std::string> DVARequest::contentURLString() const { return trimmedNonEmpty(contentURL_); }

bool DVARequest::isATestDevice() const {
    if (!testDevices_) return false;
    auto device = DVADevice::sharedInstance();
    // A simulator is matched by the fixed word, any other device by its identifier. The comparison
    // is exact, including case.
    const std::string identifier = device->isSimulator() ? "Simulator" : device->deviceIdentifier();
    for (const platform::Value& entry : *testDevices_) {
        const std::string* text = entry.asString();
        // Empty entries are skipped so that they cannot match a device whose identifier is empty.
        if (text && !text->empty() && *text == identifier) return true;
    }
    return false;
}

// ---- Parameters ----

platform::Dictionary DVARequest::threadSafeParameters() const {
    platform::Dictionary p;
    auto application = DVAApplication::sharedInstance();
    auto device = DVADevice::sharedInstance();
    if (auto token = application->inAppPreviewCreativeToken()) p.set("gct", *token);
    if (application->debugModeEnabled()) p.set("de", "1");
    if (auto adapters = application->availableAdapterNames()) p.set("adapters", std::move(*adapters));
    // These two loops bring in keys chosen elsewhere, so the order settles a clash: they replace
    // what was set above and give way to the request's own keys set below.
    for (const auto& [key, value] : device->parameters()) p.set(key, value);
    for (const auto& [key, value] : device->network()->requestDictionary()) p.set(key, value);
    if (const std::string& js = sdkVersion(); !js.empty()) p.set("js", js);
    if (device->isSimulator()) p.set("simulator", "1");
    if (isATestDevice()) p.set("adtest", "on");
    // Reading does not consume the extras, so repeated calls still include "_useOnce" ones until
    // parameters removes them.
    if (auto extras = networkExtrasAdditionalParameters()) setPropertyList(p, "extras", *extras);
    if (auto gender = genderString()) p.set("cust_gender", *gender);
    if (auto age = birthdayString()) p.set("cust_age", *age);
    if (keywords_) setPropertyList(p, "kw", *keywords_);
    if (childDirectedTreatment_) p.set("tag_for_child_directed_treatment", DVAStringFromBOOL(*childDirectedTreatment_));
    if (auto url = contentURLString()) p.set("url", *url);
    if (requestAgent_) p.set("request_agent", *requestAgent_);
    if (location_)
        if (auto zule = location_->dictionaryRepresentation()) p.set("zule", *zule);
    if (formatParameters_) addFormatKeys(p, *formatParameters_, responseType_);
    if (customTargeting_ && !customTargeting_->empty()) setPropertyList(p, "custom_targeting", *customTargeting_);
    if (origin_) p.set("request_origin", *origin_);
    platform::Dictionary properties;
    if (testDevices_) setPropertyList(properties, "testDevices", *testDevices_);
    if (formatParameters_) setPropertyList(properties, "formatParameters", *formatParameters_);
    if (privateMediationExtras_) setPropertyList(properties, "privateMediationExtras", *privateMediationExtras_);
    // className is virtual, so a subclass saves its own name and createWithParameters can choose
    // that class again.
    properties.set("class", className());
    p.set(kDVARequestObjectPropertiesKey, std::move(properties));
    if (adConfigurationParameters_) setPropertyList(p, "options", *adConfigurationParameters_);
    // Sent only when on; a rebuilt request takes the missing key as false.
    if (nativeExpressEnabled_) p.set("ene", 1);
    if (platform::UserDefaults::standard()->boolForKey(kDVARenderInBrowserKey)) p.set("render_in_browser", 1);
    return p;
}

platform::Dictionary DVARequest::parameters() {
    platform::Dictionary p = threadSafeParameters();
    std::optional<platform::Dictionary> signal;
    // The signal has to be taken on the main thread. When already there it is called directly,
    // because a sync onto the main queue from the main thread would deadlock.
    if (platform::RunLoop::isMainThread()) {
        signal = DVARequestSignalDictionary();
    } else {
        // Blocks the caller until the main thread has run this, so the caller must not hold a lock
        // the main thread may be waiting for. The captured reference stays valid because sync
        // returns only after the block is done.
        platform::DispatchQueue::main()->sync([&signal] { signal = DVARequestSignalDictionary(); });
    }
    // Added last, so the signal replaces an equal key from the request. Without a signal the
    // request still goes out.
    if (signal)
        for (const auto& [key, value] : *signal) p.set(key, value);
    // The extras have gone out with these parameters; "_useOnce" ones leave now.
    consumeUseOnceNetworkExtras();
    return p;
}

// The match is exact and case-sensitive; empty text gives 0 like any unknown text.
std::int64_t DVARequest::requestTypeFromString(std::string_view text) {
    if (text == "zisense") return 1;
    if (text == "zizad") return 2;
    if (text == "xfp") return 3;
    return 0;
}

// ---- Request signal ----

std::optional<platform::Dictionary> DVARequestSignalDictionary() {
    static bool started = false;  // main thread only
    // The library has to be started before the first signal is asked for, and the flag keeps that
    // to once per process.
    if (!started) {
        started = true;
        DVASignalsStart(DVARequest::sdkVersion());
    }
    const auto flagText = platform::UserDefaults::standard()->stringForKey(kDVARequestSignalFlagKey);
    // A missing setting counts as on; only stored text that reads as false turns the flag off.
    const bool flag = !flagText || platform::stringBoolValue(*flagText);
    std::string signal;
    // Only a result of 1 means a signal was written, so any other result gives no signal.
    if (DVASignalsWriteRequestSignal(signal, flag) != 1) return std::nullopt;
    const std::vector<std::string> parts = platform::components(signal, "=");
    // Exactly one "=" with text on both sides is accepted: "a=b" gives {"a": "b"}, while "a", "a="
    // and "a=b=c" give nullopt.
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
    platform::Dictionary result;
    result.set(parts[0], parts[1]);
    return result;
}

// ---- Property-list values ----

std::optional<platform::Value> DVAPropertyListValue(const platform::Value& value) {
    // A value that is valid throughout is returned whole. Only a container with something invalid
    // inside is rebuilt, level by level.
    if (isValidPropertyList(value)) return value;
    if (const platform::Array* array = value.asArray()) {
        // Dropping an element closes the gap, so positions can shift: "a", an object, "b" comes
        // out as "a", "b".
        platform::Array clean;
        clean.reserve(array->size());
        for (const platform::Value& element : *array)
            if (auto e = DVAPropertyListValue(element)) clean.push_back(std::move(*e));
        return platform::Value(std::move(clean));
    }
    if (const platform::Dictionary* dictionary = value.asDictionary()) {
        platform::Dictionary clean;
        for (const auto& [key, element] : *dictionary)
            if (auto e = DVAPropertyListValue(element)) clean.set(key, std::move(*e));
        return platform::Value(std::move(clean));
    }
    // Neither a valid value nor a container, so nothing can be kept. Inside a container this makes
    // the caller above leave the element out.
    return std::nullopt;
}
