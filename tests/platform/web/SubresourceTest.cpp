#include "WebTestSupport.h"

#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLProtocol.h"

using namespace platform;
using namespace webtest;

namespace {

// Takes every request for the host "substitute.test" and answers it with a
// script of its own.
class SubstitutingProtocol : public URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static inline std::vector<URLRequest> seen;
    static bool canInitWithRequest(const URLRequest& request) {
        auto url = request.URL();
        if (url && url->host() && *url->host() == "substitute.test") {
            seen.push_back(request);
            return true;
        }
        return false;
    }
    void startLoading() override {
        std::string body = "document.title = 'substituted:' + (window.fromPage || '');";
        auto response = HTTPURLResponse::create(request().URL(), 200, "HTTP/1.1",
                                                HTTPHeaderFields{{"Content-Type", "application/javascript"}});
        client()->URLProtocolDidReceiveResponseCacheStoragePolicy(*this, response,
                                                                  CachedURLResponse::StoragePolicy::NotAllowed);
        client()->URLProtocolDidLoadData(*this, Data(body.begin(), body.end()));
        client()->URLProtocolDidFinishLoading(*this);
    }
    void stopLoading() override {}
};

TEST_F(UIKitViewTest, RegisteredProtocolAnswersAPageScript) {
    SubstitutingProtocol::seen.clear();  // from an earlier run of this test in the process
    ASSERT_TRUE(URLProtocol::registerClass<SubstitutingProtocol>());
    ASSERT_TRUE(loadPage(view, delegate,
                         "<script>window.fromPage='yes'</script>"
                         "<script src='http://substitute.test/ads/mraid.js'></script>"));
    EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.title"), "substituted:yes");
    ASSERT_EQ(SubstitutingProtocol::seen.size(), 1u);
    EXPECT_EQ(SubstitutingProtocol::seen[0].URLString(), "http://substitute.test/ads/mraid.js");
    ASSERT_TRUE(SubstitutingProtocol::seen[0].mainDocumentURL());
    EXPECT_EQ(SubstitutingProtocol::seen[0].mainDocumentURL()->absoluteString(), "http://example.test/page");
    URLProtocol::unregisterClass<SubstitutingProtocol>();
}

} // namespace
