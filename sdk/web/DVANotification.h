#pragma once
// DVANotification: one script message a page sent by navigating to a URL of
// the scheme "zmsg". The message name is the URL's decoded path without its
// first character ("/loadAdURL" gives "loadAdURL"); the parameters are the
// query's key=value pairs, keys as sent, values strings. Immutable once made.
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>
#include <string>

class DVANotification : public platform::Object {
public:
    // Whether the URL's scheme, lower-cased, is "zmsg"; false for no URL or no scheme.
    static bool isNotificationURL(const platform::URLPtr& url);

    // nullptr for an empty name (a message cannot exist without one); no
    // parameters give an empty dictionary.
    static std::shared_ptr<DVANotification> createWithNameParameters(std::string name,
                                                                     std::optional<platform::Dictionary> parameters);
    // nullptr when the URL is not a message URL or names no message.
    static std::shared_ptr<DVANotification> createWithNotificationURL(const platform::URLPtr& url);

    const std::string& name() const { return name_; }
    const platform::Dictionary& parameters() const { return parameters_; }

    // "<DVANotification: 0x…> name:… parameters:…"
    std::string description() const override;
    std::string className() const override { return "DVANotification"; }

private:
    DVANotification(std::string name, platform::Dictionary parameters)
        : name_(std::move(name)), parameters_(std::move(parameters)) {}

    const std::string name_;
    const platform::Dictionary parameters_;
};
