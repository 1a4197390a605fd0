/*
 * Records one resource of an ad view, with its request, response, body and place in a tree, and
 * turns the record into a dictionary. Creating a node starts a background lookup of its host
 * through a process-wide table, so nodes with the same host can share one result. Reading the
 * address waits for that lookup, so building the dictionary can block on name resolution.
 */
#include "sdk/net/DVAAdViewResource.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Crypto.h"

#include <arpa/inet.h>
#include <map>
#include <mutex>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// Resolutions of the hosts in flight or done lately, shared by every node:
// a page that loads a thousand resources from one host resolves it once, on
// one background task, instead of a thousand times at once.
class HostResolutions {
public:
    static HostResolutions& shared() {
        // Never deleted, so the table and its mutex stay usable by lookups still running while the
        // process exits.
        static auto* instance = new HostResolutions();  // lives as long as the process
        return *instance;
    }

    // The lock covers both the search and the insertion, so two callers asking for the same host
    // cannot both start a lookup. The lookup itself runs on the queue, outside the lock. A failed
    // lookup is kept too, as an empty result, and is not retried while its entry remains.
    std::shared_future<std::optional<std::string>> resolve(const std::string& host) {
        std::lock_guard lock(mutex_);
        if (auto found = resolutions_.find(host); found != resolutions_.end()) return found->second;
        // The whole table is dropped once it holds 256 hosts, and the new host then becomes its
        // first entry. Futures already handed out stay valid, because they share ownership of
        // their result and the queued block holds the promise.
        if (resolutions_.size() >= kMaxHosts) resolutions_.clear();
        auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
        std::shared_future<std::optional<std::string>> future = promise->get_future().share();
        resolutions_.emplace(host, future);
        queue_->async([promise, host] { promise->set_value(DVAResolveNetworkAddress(host)); });
        return future;
    }

private:
    static constexpr std::size_t kMaxHosts = 256;
    std::mutex mutex_;
    std::map<std::string, std::shared_future<std::optional<std::string>>> resolutions_;
    std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::createConcurrent(kDVAAdViewResourceQueueLabel);
};

std::optional<std::string> hostOf(const platform::URLPtr& url) { return url ? url->host() : std::nullopt; }

} // namespace

// Blocks while the resolver works. Returns the first IPv4 or IPv6 address that can be written as
// text, in the resolver's order, or nothing when the lookup fails.
std::optional<std::string> DVAResolveNetworkAddress(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing one socket type keeps the resolver from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
    std::optional<std::string> address;
    for (addrinfo* entry = list; entry && !address; entry = entry->ai_next) {
        // Room for the longest IPv6 text, 45 characters, and its terminating null.
        char text[46] = {};  // INET6_ADDRSTRLEN
        const void* raw = nullptr;
        if (entry->ai_family == AF_INET) raw = &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr;
        else if (entry->ai_family == AF_INET6) raw = &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr;
        if (raw && inet_ntop(entry->ai_family, raw, text, sizeof text)) address = text;
    }
    freeaddrinfo(list);
    return address;
}

std::shared_ptr<DVAAdViewResource> DVAAdViewResource::createWithRequest(
    std::shared_ptr<const DVAAdViewResourceRequest> request, std::int64_t sequenceNumber) {
    // Refused here because the constructor and the later methods use request_ without checking it.
    if (!request) return nullptr;
    return std::shared_ptr<DVAAdViewResource>(new DVAAdViewResource(std::move(request), sequenceNumber));
}

DVAAdViewResource::DVAAdViewResource(std::shared_ptr<const DVAAdViewResourceRequest> request, std::int64_t sequenceNumber)
    : request_(std::move(request)), sequenceNumber_(sequenceNumber) {
    std::optional<std::string> host = hostOf(request_->URL());
    // A URL without a host falls back to the main document's host. If neither has one, no lookup
    // starts and networkAddress_ stays invalid.
    if (!host) host = hostOf(request_->mainDocumentURL());
    if (host) networkAddress_ = HostResolutions::shared().resolve(*host);
}

std::optional<std::string> DVAAdViewResource::networkAddress() const {
    // Calling get() on a future with no shared state is undefined, so a node without a host must
    // return here.
    if (!networkAddress_.valid()) return std::nullopt;
    return networkAddress_.get();
}

void DVAAdViewResource::addChild(const std::shared_ptr<DVAAdViewResource>& child) {
    if (!child || child.get() == this) return;
    // Detaches the child from its earlier parent, so it is not listed under two nodes. Adding a
    // child again to the same parent moves it to the end.
    if (auto previous = child->parent()) std::erase(previous->children_, child);
    children_.push_back(child);
    child->parent_ = std::static_pointer_cast<DVAAdViewResource>(shared_from_this());
}

void DVAAdViewResource::appendContent(const platform::Data& data) {
    // Even an empty chunk creates the content, so an empty body stays distinct from no body at
    // all.
    if (!content_) content_.emplace();
    content_->insert(content_->end(), data.begin(), data.end());
}

std::string DVAAdViewResource::description() const {
    return className() + " #" + std::to_string(sequenceNumber_) + " (" +
           (request_->URL() ? request_->URL()->absoluteString() : "(null)") + ")";
}

platform::Dictionary DVAAdViewResource::dictionaryRepresentationExcludingHeaders(const DVAExcludedHeaders* excluded) const {
    platform::Dictionary dictionary{{"id", sequenceNumber_}};
    if (request_->URL()) dictionary.set("url", request_->URL()->absoluteString());
    dictionary.set("request", request_->dictionaryRepresentationExcludingHeaders(excluded));
    platform::Dictionary response;
    if (response_) {
        response.set("headers", DVAAdViewResourceHeaderList(response_->allHeaderFields(), excluded));
        response.set("firstline", platform::Dictionary{{"code", static_cast<std::int64_t>(response_->statusCode())}});
    }
    if (content_) DVAAdViewResourceAddBody(response, *content_);
    // May wait for the lookup. What gets encoded is the address as text, not its raw bytes.
    if (auto address = networkAddress()) response.set("remote_ip", platform::base64Encode(std::string_view(*address)));
    // Left out when there is no response, body or address; an address alone is enough to include
    // it.
    if (!response.empty()) dictionary.set("response", std::move(response));
    // Relatives are given by sequence number rather than nested, so the links in both directions
    // cause no recursion, and each node has to be written out separately.
    if (auto parent = this->parent()) dictionary.set("parent_id", parent->sequenceNumber());
    platform::Array children;
    for (const auto& child : children_) children.push_back(child->sequenceNumber());
    dictionary.set("child_ids", std::move(children));
    dictionary.set("ad_resource_type", static_cast<std::int64_t>(postTouch_ ? 2 : 1));
    return dictionary;
}
