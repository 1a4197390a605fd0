// Resource records: request snapshots with their equality, and the nodes of
// the resource tree with their report dictionaries.
#include "platform/foundation/Crypto.h"
#include "sdk/net/DVAAdViewResource.h"
#include "sdk/net/DVAAdViewResourceRequest.h"

#include <gtest/gtest.h>

namespace {

// Checks request snapshots and tree nodes directly, without a collection around them. sample()
// supplies a fixed request, node() wraps a request in a snapshot and gives it a number, and the
// tests read the results back from the report dictionaries. Text from the wire, such as the URI,
// header names and bodies, is expected in base64, which this helper produces for the comparisons.
// Links between nodes appear in the dictionaries as numbers, so nodes of one tree need distinct
// ones.
std::string b64(std::string_view text) { return platform::base64Encode(text); }

// Leaves the cache policy, time-out, cookie handling, method and body at their defaults. The
// equality cases count on that, since each has to set a value that differs from the default.
platform::URLRequest sample() {
    platform::URLRequest request = platform::URLRequest::withURLString("https://127.0.0.1:8443/ad.js?x=1");
    request.setMainDocumentURL(platform::URL::create("https://127.0.0.1:8443/page"));
    request.setValueForHTTPHeaderField("text/javascript", "Accept");
    request.setValueForHTTPHeaderField("kestrane", "User-Agent");
    return request;
}

// The number is what the dictionary reports as id, and what parent_id and child_ids of
// neighbouring nodes refer to.
std::shared_ptr<DVAAdViewResource> node(const platform::URLRequest& request, std::int64_t number) {
    return DVAAdViewResource::createWithRequest(DVAAdViewResourceRequest::createWithRequest(request), number);
}

TEST(AdViewResourceRequestTest, EqualityCoversTheRequestAndItsLoadingHints) {
    struct Case {
        const char* name;
        std::function<void(platform::URLRequest&)> change;
        bool equal;
    };
    // Each entry changes a single property of a fresh sample(), so a failure names the one
    // property that equality got wrong. Header order is the exception that must not count.
    const Case cases[] = {
        {"unchanged", [](platform::URLRequest&) {}, true},
        {"headers in another order",
         [](platform::URLRequest& r) {
             platform::HTTPHeaderFields swapped{{"User-Agent", "kestrane"}, {"Accept", "text/javascript"}};
             r.setAllHTTPHeaderFields(swapped);
         },
         true},
        {"cache policy", [](platform::URLRequest& r) { r.setCachePolicy(platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData); }, false},
        {"time-out", [](platform::URLRequest& r) { r.setTimeoutInterval(5); }, false},
        {"cookie handling", [](platform::URLRequest& r) { r.setHTTPShouldHandleCookies(false); }, false},
        {"method", [](platform::URLRequest& r) { r.setHTTPMethod("POST"); }, false},
        {"body", [](platform::URLRequest& r) { r.setHTTPBody(platform::Data{1, 2}); }, false},
        {"main document", [](platform::URLRequest& r) { r.setMainDocumentURL(nullptr); }, false},
        {"header value", [](platform::URLRequest& r) { r.setValueForHTTPHeaderField("*/*", "Accept"); }, false},
    };
    auto base = DVAAdViewResourceRequest::createWithRequest(sample());
    for (const Case& c : cases) {
        platform::URLRequest changed = sample();
        c.change(changed);
        auto other = DVAAdViewResourceRequest::createWithRequest(changed);
        EXPECT_EQ(base->isEqual(*other), c.equal) << c.name;
        // Hashes are compared for equal requests only. Unequal requests may share a hash, so
        // demanding different values would be wrong.
        if (c.equal) {
            EXPECT_EQ(base->hash(), other->hash()) << c.name;
        }
    }
}

TEST(AdViewResourceRequestTest, DictionaryHasTheFirstLineHeadersAndBodyInBase64) {
    platform::URLRequest request = sample();
    request.setValueForHTTPHeaderField("a=1", "Cookie");
    auto withoutBody = DVAAdViewResourceRequest::createWithRequest(request);
    EXPECT_TRUE(withoutBody->description().ends_with("no body)")) << withoutBody->description();

    // Excluded names are given in lower case while the request spells them Cookie and User-Agent,
    // so the match has to ignore case. Of the three headers just Accept remains.
    DVAExcludedHeaders excluded{"cookie", "user-agent"};
    platform::Dictionary dictionary = withoutBody->dictionaryRepresentationExcludingHeaders(&excluded);
    EXPECT_EQ(dictionary.get("firstline")["uri"].stringValue(), b64("https://127.0.0.1:8443/ad.js?x=1"));
    EXPECT_EQ(dictionary.get("firstline")["verb"].stringValue(), b64("GET"));
    const platform::Array* headers = dictionary.get("headers").asArray();
    ASSERT_TRUE(headers);
    ASSERT_EQ(headers->size(), 1u);
    EXPECT_EQ((*headers)[0]["name"].stringValue(), b64("Accept"));
    EXPECT_EQ((*headers)[0]["value"].stringValue(), b64("text/javascript"));
    // Without a body the keys are absent altogether, not present with an empty text or a zero
    // length.
    EXPECT_FALSE(dictionary.contains("body"));
    EXPECT_FALSE(dictionary.contains("bodylength"));

    request.setHTTPBody(platform::Data{'a', 'b', 'c'});
    auto withBody = DVAAdViewResourceRequest::createWithRequest(request);
    EXPECT_TRUE(withBody->description().ends_with("3 byte body)")) << withBody->description();
    // A null set excludes nothing, so all three headers appear, Cookie included. The snapshot
    // filters no credentials by itself; whoever asks for the dictionary has to pass the names.
    dictionary = withBody->dictionaryRepresentationExcludingHeaders(nullptr);
    EXPECT_EQ(dictionary.get("body").stringValue(), b64("abc"));
    // The digest is taken over the raw bytes of the body and then encoded, not over the base64
    // text.
    EXPECT_EQ(dictionary.get("bodydigest").stringValue(), platform::base64Encode(platform::md5(std::string_view("abc"))));
    EXPECT_EQ(dictionary.get("bodylength").integerValue(), 3);
    EXPECT_EQ(dictionary.get("headers").asArray()->size(), 3u);
}

TEST(AdViewResourceTest, DictionaryDescribesTheNodeInTheTree) {
    auto page = node(sample(), 0);
    auto script = node(platform::URLRequest::withURLString("https://127.0.0.1:8443/s.js"), 1);
    page->addChild(script);
    page->addChild(page);  // a node is never its own child
    script->setResponse(platform::HTTPURLResponse::create(script->request()->URL(), 404, "HTTP/1.1",
                                                          {{"Set-Cookie", "b=2"}, {"Server", "loopback"}}));
    // Content arrives in pieces and is joined in order: x and then y are reported as one body xy
    // with a length of 2.
    script->appendContent(platform::Data{'x'});
    script->appendContent(platform::Data{'y'});
    script->setPostTouch(true);

    DVAExcludedHeaders excluded{"set-cookie"};
    platform::Dictionary dictionary = script->dictionaryRepresentationExcludingHeaders(&excluded);
    EXPECT_EQ(dictionary.get("id").integerValue(), 1);
    EXPECT_EQ(dictionary.get("url").stringValue(), "https://127.0.0.1:8443/s.js");
    EXPECT_EQ(dictionary.get("parent_id").integerValue(), 0);
    EXPECT_EQ(dictionary.get("child_ids").asArray()->size(), 0u);
    // Type 2 comes from setPostTouch(true). The page was not marked and reports 1 below.
    EXPECT_EQ(dictionary.get("ad_resource_type").integerValue(), 2);
    const platform::Dictionary* response = dictionary.get("response").asDictionary();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->get("firstline")["code"].integerValue(), 404);
    // Set-Cookie is excluded, which leaves Server as the single header.
    EXPECT_EQ(response->get("headers").asArray()->size(), 1u);
    EXPECT_EQ(response->get("body").stringValue(), b64("xy"));
    EXPECT_EQ(response->get("bodylength").integerValue(), 2);
    // The loopback address resolves to itself.
    EXPECT_EQ(response->get("remote_ip").stringValue(), b64("127.0.0.1"));

    platform::Dictionary parent = page->dictionaryRepresentationExcludingHeaders(nullptr);
    // A root has no parent_id key, whereas a leaf such as the script still has child_ids, just
    // empty.
    EXPECT_FALSE(parent.contains("parent_id"));
    // The list holds just the script's number 1. Had the page been accepted as its own child, 0
    // would show up here too.
    EXPECT_EQ(parent.get("child_ids").description(), platform::Value(platform::Array{1}).description());
    EXPECT_EQ(parent.get("ad_resource_type").integerValue(), 1);
}

// A node has at most one parent, so the second addChild must also remove the child from the first
// list; otherwise both parents would report it in child_ids.
TEST(AdViewResourceTest, AddingAChildMovesItFromItsOldParent) {
    auto first = node(sample(), 0);
    auto second = node(sample(), 1);
    auto child = node(sample(), 2);
    first->addChild(child);
    second->addChild(child);
    EXPECT_TRUE(first->children().empty());
    EXPECT_EQ(child->parent(), second);
    // This was the last strong reference to the parent, because the child does not keep it alive.
    // Parents own their children, so a strong link back would form a cycle that is never freed.
    second.reset();  // a released parent is no parent
    EXPECT_FALSE(child->dictionaryRepresentationExcludingHeaders(nullptr).contains("parent_id"));
}

// A data URL carries its content inline and names no host, so there is nothing to look up. With no
// response set and no content appended, the response key is left out.
TEST(AdViewResourceTest, NoHostMeansNoAddressAndANodeWithNothingHasNoResponse) {
    platform::URLRequest request = platform::URLRequest::withURLString("data:text/plain,hello");
    auto resource = node(request, 0);
    EXPECT_FALSE(resource->networkAddress());
    EXPECT_FALSE(resource->dictionaryRepresentationExcludingHeaders(nullptr).contains("response"));
}

} // namespace
