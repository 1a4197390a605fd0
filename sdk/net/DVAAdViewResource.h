#pragma once
// DVAAdViewResource: one node of the resource tree a safe-browsing report
// describes: the request, its HTTP response and the bytes received, the node
// it was loaded from (weak) and the nodes loaded from it (owned), its place
// in the collection, whether it started after the user touched the ad, and
// the address its host resolves to.
//
// Threads: the tree fields, postTouch, response and content are changed
// only on the owning collection's queue. The host is resolved in the
// background from creation on; reading the address (and so building the
// dictionary) waits for that resolution.
#include "platform/net/HTTPURLResponse.h"
#include "platform/runtime/Object.h"
#include "sdk/net/DVAAdViewResourceRequest.h"

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kDVAAdViewResourceQueueLabel = "com.dovade.zizad.ad-view-resource";

class DVAAdViewResource : public platform::Object {
public:
    // Starts resolving the host of the request's URL (or, without one, of its main document URL).
    static std::shared_ptr<DVAAdViewResource> createWithRequest(std::shared_ptr<const DVAAdViewResourceRequest> request,
                                                                std::int64_t sequenceNumber);

    const std::shared_ptr<const DVAAdViewResourceRequest>& request() const { return request_; }
    std::int64_t sequenceNumber() const { return sequenceNumber_; }
    std::shared_ptr<DVAAdViewResource> parent() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<DVAAdViewResource>>& children() const { return children_; }
    bool postTouch() const { return postTouch_; }
    void setPostTouch(bool postTouch) { postTouch_ = postTouch; }
    const std::shared_ptr<const platform::HTTPURLResponse>& response() const { return response_; }
    void setResponse(std::shared_ptr<const platform::HTTPURLResponse> response) { response_ = std::move(response); }
    const std::optional<platform::Data>& content() const { return content_; }
    // The textual IP address of the host, once resolved (waits for the resolution).
    std::optional<std::string> networkAddress() const;

    // Moves the node under this one (nothing for the node itself).
    void addChild(const std::shared_ptr<DVAAdViewResource>& child);
    void appendContent(const platform::Data& data);

    // "DVAAdViewResource #N (URL)".
    std::string description() const override;
    std::string className() const override { return "DVAAdViewResource"; }

    // The node's part of the report (see the collection); waits for the host resolution.
    platform::Dictionary dictionaryRepresentationExcludingHeaders(const DVAExcludedHeaders* excluded) const;

private:
    DVAAdViewResource(std::shared_ptr<const DVAAdViewResourceRequest> request, std::int64_t sequenceNumber);

    std::vector<std::shared_ptr<DVAAdViewResource>> children_;
    std::optional<platform::Data> content_;
    std::shared_future<std::optional<std::string>> networkAddress_;
    bool postTouch_ = false;
    std::shared_ptr<const DVAAdViewResourceRequest> request_;
    std::int64_t sequenceNumber_;
    std::weak_ptr<DVAAdViewResource> parent_;
    std::shared_ptr<const platform::HTTPURLResponse> response_;
};

// The first address of the host that formats as IPv4 or IPv6 text, nullopt
// when the name does not resolve. Blocks while it resolves.
std::optional<std::string> DVAResolveNetworkAddress(const std::string& host);
