/*
 * Stores and reads an error's texts through its user-info dictionary. withDescription puts the
 * sentence there, localizedDescription reads it back or composes a generic one from domain and
 * code, and description embeds that result in a one-line summary.
 */
#include "platform/foundation/Error.h"

namespace platform {

Error Error::withDescription(std::string domain, std::int64_t code, std::string description) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, std::move(description));
    return Error(std::move(domain), code, std::move(info));
}

std::string Error::localizedDescription() const {
    // An entry that is not a string counts as missing and falls through to the generic sentence.
    if (auto* text = userInfo.find(kLocalizedDescriptionKey); text && text->isString()) return *text->asString();
    return "The operation couldn\u2019t be completed. (" + domain + " error " + std::to_string(code) + ".)";
}

std::optional<std::string> Error::localizedFailureReason() const {
    if (auto* text = userInfo.find(kLocalizedFailureReasonKey); text && text->isString()) return *text->asString();
    return std::nullopt;
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription() + "\"";
    if (!userInfo.empty()) out += " UserInfo=" + Value(userInfo).description();
    return out;
}

} // namespace platform
