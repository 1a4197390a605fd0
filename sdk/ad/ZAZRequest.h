#pragma once
// ZAZRequest: the ad manager request. A DVARequest with a publisher-provided
// user identifier ("ppid") and category exclusions ("category_exclusions").
#include "sdk/ad/DVARequest.h"

class ZAZRequest : public DVARequest {
public:
    static std::shared_ptr<ZAZRequest> request() { return std::shared_ptr<ZAZRequest>(new ZAZRequest()); }
    // See DVARequest::createWithParameters; a ZAZRequest unless the saved class says otherwise.
    static DVARequestPtr createWithParameters(const platform::Dictionary& parameters) {
        return DVARequest::createWithParameters(parameters, "ZAZRequest");
    }

    std::string className() const override { return "ZAZRequest"; }
    DVARequestPtr copy() const override;

    const std::optional<std::string>& publisherProvidedID() const { return publisherProvidedID_; }
    void setPublisherProvidedID(std::optional<std::string> identifier) { publisherProvidedID_ = std::move(identifier); }
    const std::optional<platform::Array>& categoryExclusions() const { return categoryExclusions_; }
    void setCategoryExclusions(std::optional<platform::Array> exclusions) { categoryExclusions_ = std::move(exclusions); }

    // The inherited parameters, then "ppid" (trimmed, when not empty) and
    // "category_exclusions" (when not empty).
    platform::Dictionary threadSafeParameters() const override;

    // The page-view correlator belongs to the slots; this does nothing.
    static void updateCorrelator() {}

protected:
    DVARequestPtr makeInstance() const override { return request(); }
    void initWithParameters(const platform::Dictionary& parameters) override;

private:
    ZAZRequest() = default;

    std::optional<std::string> publisherProvidedID_;
    std::optional<platform::Array> categoryExclusions_;
};

void ZAZRequestLinkAnchor();
