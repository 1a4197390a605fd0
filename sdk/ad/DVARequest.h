#pragma once
// DVARequest: the ad request an app hands to a format object: targeting
// (test devices, gender, birthday, keywords, location, content URL,
// child-directed treatment, custom targeting), network extras, and the fields
// the SDK's own format objects set on their copy of it (format parameters,
// response type, ad configuration parameters, origin, native express). Its
// `parameters` are the request's share of the ad request parameters that the
// SDK core page turns into an ad URL; `createWithParameters` rebuilds a
// request (of its own class) from a saved `threadSafeParameters`.
//
// Parameter values are strings ("1"/"0" for booleans) except "ene",
// "render_in_browser" and "native_version" (numbers), the allowed native
// response types (boolean true) and the containers ("kw", "extras",
// "custom_targeting", "zule", "options", "_request_object_properties").
// Containers the app provides carry only property-list values: anything else
// inside them is left out, so the parameters can always be archived and sent.
//
// A request is a plain value object, not locked; format objects use it on
// the main thread. threadSafeParameters may run on any thread.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "sdk/foundation/DVALocation.h"
#include "sdk/values/DVAAdResponseType.h"
#include "sdk/values/DVAExtras.h"
#include "sdk/values/DVARequestError.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kDVARenderInBrowserKey = "/dovade/ads/render_in_browser";
inline constexpr const char* kDVARequestSignalFlagKey = "/dovade/ads/zads:rdiim_signal";
inline constexpr const char* kDVARequestDefaultOrigin = "pub";
inline constexpr const char* kDVARequestObjectPropertiesKey = "_request_object_properties";
// The test-device entry that stands for the simulator.
inline constexpr const char* kDVASimulatorTestDeviceID = "Simulator";

class DVARequest;
using DVARequestPtr = std::shared_ptr<DVARequest>;

class DVARequest : public platform::Object, public DVARequestParametersProviding {
public:
    // ---- Creation, copying, description ----
    static DVARequestPtr request();
    // A request whose extras ("_requestUrl") have the slot load the page at
    // `url` itself, without asking the ad servers: the SDK's own support pages.
    static DVARequestPtr requestForPageAtURL(const platform::URLPtr& url);
    // Rebuilds a request from a dictionary made by threadSafeParameters. When
    // its "_request_object_properties" name a registered request class, the
    // result is of that class; otherwise of the receiver's class (the
    // registered request class named by `receiverClassName`).
    static DVARequestPtr createWithParameters(const platform::Dictionary& parameters,
                                              const std::string& receiverClassName = "DVARequest");

    std::string className() const override { return "DVARequest"; }
    // A new request of the receiver's class with every property copied; the
    // extras map is new but holds the same extras objects.
    virtual DVARequestPtr copy() const;
    std::string description() const override;

    // ---- Version strings ----
    // DVASDKVersion(), the string the foundation keeps.
    static const std::string& sdkVersion();
    static std::string sdkVersionIdentifiers();
    static std::string sdkVersionMetadata();
    static const std::string& extendedSDKVersionNumber();

    // ---- Targeting ----
    bool isNativeExpressEnabled() const { return nativeExpressEnabled_; }
    void setNativeExpressEnabled(bool enabled) { nativeExpressEnabled_ = enabled; }
    const std::optional<platform::Array>& testDevices() const { return testDevices_; }
    void setTestDevices(std::optional<platform::Array> devices) { testDevices_ = std::move(devices); }
    std::int64_t gender() const { return gender_; }
    void setGender(std::int64_t gender) { gender_ = gender; }
    const std::optional<platform::Date>& birthday() const { return birthday_; }
    void setBirthday(std::optional<platform::Date> birthday) { birthday_ = birthday; }
    const std::optional<platform::Array>& keywords() const { return keywords_; }
    void setKeywords(std::optional<platform::Array> keywords) { keywords_ = std::move(keywords); }
    const std::optional<std::string>& contentURL() const { return contentURL_; }
    void setContentURL(std::optional<std::string> url) { contentURL_ = std::move(url); }
    const std::optional<std::string>& requestAgent() const { return requestAgent_; }
    void setRequestAgent(std::optional<std::string> agent) { requestAgent_ = std::move(agent); }
    const DVALocationPtr& location() const { return location_; }
    void setLocation(const DVALocationPtr& location) { location_ = location ? location->copy() : nullptr; }
    // nullopt: not stated.
    const std::optional<bool>& childDirectedTreatment() const { return childDirectedTreatment_; }
    void setChildDirectedTreatment(std::optional<bool> value) { childDirectedTreatment_ = value; }
    const std::optional<platform::Dictionary>& customTargeting() const { return customTargeting_; }
    void setCustomTargeting(std::optional<platform::Dictionary> targeting) { customTargeting_ = std::move(targeting); }
    const std::optional<platform::Dictionary>& privateMediationExtras() const { return privateMediationExtras_; }
    void setPrivateMediationExtras(std::optional<platform::Dictionary> extras) {
        privateMediationExtras_ = std::move(extras);
    }
    const std::optional<platform::Array>& formatParameters() const { return formatParameters_; }
    void setFormatParameters(std::optional<platform::Array> parameters) { formatParameters_ = std::move(parameters); }
    DVAAdResponseType responseType() const { return responseType_; }
    void setResponseType(DVAAdResponseType type) { responseType_ = type; }
    const std::optional<platform::Dictionary>& adConfigurationParameters() const { return adConfigurationParameters_; }
    void setAdConfigurationParameters(std::optional<platform::Dictionary> parameters) {
        adConfigurationParameters_ = std::move(parameters);
    }
    const std::optional<std::string>& origin() const { return origin_; }
    void setOrigin(std::optional<std::string> origin) { origin_ = std::move(origin); }

    // The date of the components in a Gregorian calendar in the device's time zone.
    void setBirthdayWithMonthDayYear(std::int64_t month, std::int64_t day, std::int64_t year);
    void setLocationWithLatitudeLongitudeAccuracy(float latitude, float longitude, float accuracy);
    void setLocationWithDescription(const std::string& description);
    void tagForChildDirectedTreatment(bool childDirected) { childDirectedTreatment_ = childDirected; }

    // ---- Network extras ----
    // Stores the extras under their class name, replacing earlier ones of that
    // class; nullptr stores nothing and logs a public message.
    void registerAdNetworkExtras(const DVAAdNetworkExtrasPtr& extras);
    DVAAdNetworkExtrasPtr adNetworkExtrasFor(const std::string& extrasClassName) const;
    void removeAdNetworkExtrasFor(const std::string& extrasClassName);
    // The DVAExtras parameters for the next request, read without consuming
    // them: "_useOnce" extras stay until `parameters` has been built.
    std::optional<platform::Dictionary> networkExtrasAdditionalParameters() const;
    // Removes the DVAExtras when their "_useOnce" is true; answers whether it did.
    bool consumeUseOnceNetworkExtras();
    // YES unless extras of another class are registered or the DVAExtras carry "_ad".
    virtual bool cacheable() const;

    // ---- Values derived for the parameters ----
    std::optional<std::string> genderString() const;
    std::optional<std::string> birthdayString() const;
    std::optional<std::string> contentURLString() const;
    bool isATestDevice() const;

    // ---- Parameters ----
    // The parameter dictionary without the request signal; any thread.
    virtual platform::Dictionary threadSafeParameters() const;
    // threadSafeParameters plus the request signal (taken on the main thread;
    // other threads wait for it). The "_useOnce" extras leave the request
    // once the dictionary is built.
    platform::Dictionary parameters() override;
    // "zisense" 1, "zizad" 2, "xfp" 3, else 0.
    static std::int64_t requestTypeFromString(std::string_view text);

protected:
    DVARequest();

    // A new, empty instance of the receiver's class.
    virtual DVARequestPtr makeInstance() const;
    // Restores the fields of a fresh instance from saved parameters.
    virtual void initWithParameters(const platform::Dictionary& parameters);
    // Copies the receiver's properties onto a fresh instance of its class.
    void copyPropertiesTo(DVARequest& copy) const;

private:
    std::shared_ptr<DVAExtras> extras() const;

    std::map<std::string, DVAAdNetworkExtrasPtr> networkExtras_;
    bool nativeExpressEnabled_ = false;
    std::optional<platform::Array> testDevices_;
    std::int64_t gender_ = 0;
    std::optional<platform::Date> birthday_;
    std::optional<platform::Array> keywords_;
    std::optional<std::string> contentURL_;
    std::optional<std::string> requestAgent_;
    DVALocationPtr location_;
    std::optional<bool> childDirectedTreatment_;
    std::optional<platform::Dictionary> customTargeting_;
    std::optional<platform::Dictionary> privateMediationExtras_;
    std::optional<platform::Array> formatParameters_;
    DVAAdResponseType responseType_ = DVAAdResponseType::Invalid;
    std::optional<platform::Dictionary> adConfigurationParameters_;
    std::optional<std::string> origin_ = std::string(kDVARequestDefaultOrigin);
};

// The request signal as a one-entry dictionary ({key: value} of the signals
// library's "key=value" text), or nullopt when there is none. Starts the
// library with the SDK version on its first call. Main thread only.
std::optional<platform::Dictionary> DVARequestSignalDictionary();

// A copy of the value holding only property-list values: objects and nulls
// are left out of arrays and dictionaries at every depth; nullopt when the
// value itself is not one.
std::optional<platform::Value> DVAPropertyListValue(const platform::Value& value);

// Keeps the version category's object file in the program.
void DVALinkRequestVersionInfoCategory();
