/*
 * Turns a page's "zmsg" navigation into a message object, or into nullptr when the URL carries no
 * name, so a caller can tell a message from an ordinary navigation.
 */
#include "sdk/web/DVANotification.h"

#include "sdk/foundation/DVAURLUtilities.h"

#include <cstdio>

bool DVANotification::isNotificationURL(const platform::URLPtr& url) {
    return url && dva_isSchemeEqualToStringCaseSensitive(url, "zmsg", false);
}

std::shared_ptr<DVANotification> DVANotification::createWithNameParameters(
    std::string name, std::optional<platform::Dictionary> parameters) {
    if (name.empty()) return nullptr;
    return std::shared_ptr<DVANotification>(
        new DVANotification(std::move(name), parameters ? std::move(*parameters) : platform::Dictionary{}));
}

std::shared_ptr<DVANotification> DVANotification::createWithNotificationURL(const platform::URLPtr& url) {
    if (!isNotificationURL(url)) return nullptr;
    std::optional<std::string> path = url->path();
    // substr(1) below throws on an empty string, hence this check. A path of just "/" gets past it
    // but leaves an empty name, which createWithNameParameters answers with nullptr.
    if (!path || path->empty()) return nullptr;
    return createWithNameParameters(path->substr(1), dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false));
}

std::string DVANotification::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + address + "> name:" + name_ + " parameters:" +
           platform::Value(parameters_).description();
}
