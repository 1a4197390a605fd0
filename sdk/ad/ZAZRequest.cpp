/*
 * Adds the publisher's identifier and the category exclusions to copying, saving and restoring a
 * request. Values are stored as given and cleaned only when the parameters are built, so a
 * restored request holds the trimmed identifier.
 */
#include "sdk/ad/ZAZRequest.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"

void ZAZRequestLinkAnchor() {}

DVARequestPtr ZAZRequest::copy() const {
    auto copy = std::static_pointer_cast<ZAZRequest>(DVARequest::copy());
    copy->setPublisherProvidedID(publisherProvidedID_);
    copy->setCategoryExclusions(categoryExclusions_);
    return copy;
}

platform::Dictionary ZAZRequest::threadSafeParameters() const {
    platform::Dictionary p = DVARequest::threadSafeParameters();
    if (publisherProvidedID_) {
        // Trimming comes before the empty test, so an identifier of blanks sends no "ppid". It
        // works on a copy, and the getter still returns the original text.
        std::string ppid = platform::trimming(*publisherProvidedID_, platform::CharacterSet::whitespacesAndNewlines());
        if (!ppid.empty()) p.set("ppid", std::move(ppid));
    }
    // When DVAPropertyListValue() gives no result, the key is left out.
    if (categoryExclusions_ && !categoryExclusions_->empty())
        if (auto clean = DVAPropertyListValue(*categoryExclusions_)) p.set("category_exclusions", std::move(*clean));
    return p;
}

void ZAZRequest::initWithParameters(const platform::Dictionary& parameters) {
    DVARequest::initWithParameters(parameters);
    // A missing or non-text value leaves the field as it was.
    if (const std::string* ppid = parameters.get("ppid").asString()) publisherProvidedID_ = *ppid;
    if (const platform::Array* exclusions = parameters.get("category_exclusions").asArray())
        categoryExclusions_ = *exclusions;
}
