// What a stopped creative is known by: the same creative served again, with
// the numbers and identifiers an ad server changes at each serving, is known
// as the one stopped; another creative is not, even when it differs from it
// only a little.
#include "sdk/request/DVAStoppedCreatives.h"

#include "platform/foundation/URL.h"
#include "sdk/ad/DVAAd.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kFirstRequest = "https://ads.test/mads/zma?slotname=unit&request_id=3&correlator=4711223344";
constexpr const char* kNextRequest = "https://ads.test/mads/zma?slotname=unit&request_id=4&correlator=5822334455";

std::shared_ptr<DVAAd> served(const std::string& html, const char* request) {
    auto ad = DVAAd::create();
    ad->setAdHTML(html);
    ad->setAdURL(platform::URL::create(request));
    return ad;
}

struct Serving {
    const char* name;
    std::string first;   // served for kFirstRequest
    std::string again;   // served for kNextRequest
    bool sameCreative;
};

TEST(StoppedCreativesTest, TheSameCreativeServedAgainIsKnownAndAnotherIsNot) {
    const Serving rows[] = {
        // The same creative, served again.
        {"its request's own identifiers", "<a href=\"https://ads.test/clk?request_id=3&correlator=4711223344\">ad</a>",
         "<a href=\"https://ads.test/clk?request_id=4&correlator=5822334455\">ad</a>", true},
        {"a cache-buster in an address", "<img src=\"https://t.test/px?ad=7&amp;cb=1699999999123\">",
         "<img src=\"https://t.test/px?ad=7&amp;cb=1700000004567\">", true},
        {"a timestamp and a random number in a script", "<script>var ts = 1699999999, ord = 0.8237498237;</script>",
         "<script>var ts = 1700000123, ord = 0.1237498299;</script>", true},
        {"an impression identifier in a query", "<img src=\"https://t.test/imp?w=320;imp=Zx8aQ2kLpP9\">",
         "<img src=\"https://t.test/imp?w=320;imp=Qw1eR5tYu7Ia\">", true},
        {"a signature in a query", "<script src='https://cdn.test/tag.js?sig=3f9a0c2b7e-d41_8&v=2'></script>",
         "<script src='https://cdn.test/tag.js?sig=a81c77e0f2-9b3_1&v=2'></script>", true},
        // Other creatives.
        {"another image", "<img src=\"https://cdn.test/lamp.png\">", "<img src=\"https://cdn.test/torch.png\">", false},
        {"another text", "<p>A lamp for the night</p>", "<p>A torch for the night</p>", false},
        {"another host", "<script src=\"https://a.test/ad.js\"></script>",
         "<script src=\"https://b.test/ad.js\"></script>", false},
        {"another size", "<div style=\"width: 300px\"></div>", "<div style=\"width: 320px\"></div>", false},
        {"another short identifier in a query", "<iframe src=\"https://r.test/render?creative=12345\"></iframe>",
         "<iframe src=\"https://r.test/render?creative=12346\"></iframe>", false},
        {"another word in a query", "<img src=\"https://cdn.test/bg?color=darkblue\">",
         "<img src=\"https://cdn.test/bg?color=darkgreen\">", false},
        {"another address in a query", "<a href=\"https://ads.test/clk?adurl=https%3A%2F%2Fshop-one.test%2Flamp\">",
         "<a href=\"https://ads.test/clk?adurl=https%3A%2F%2Fshop-two.test%2Flamp\">", false},
        {"another number of five digits", "<p>Item 10400</p>", "<p>Item 10500</p>", false},
    };
    for (const Serving& row : rows) {
        SCOPED_TRACE(row.name);
        DVAStoppedCreatives stopped;
        stopped.add(*served(row.first, kFirstRequest));
        EXPECT_EQ(stopped.contains(*served(row.again, kNextRequest)), row.sameCreative)
            << row.first << "\n" << row.again;
        EXPECT_TRUE(stopped.contains(*served(row.first, kFirstRequest)));
    }
}

// A long number counts as one, whatever its length: a cache-buster of 13
// digits in one serving and 10 in the next is the same creative.
TEST(StoppedCreativesTest, ALongNumberCountsAsOneWhateverItsLength) {
    DVAStoppedCreatives stopped;
    stopped.add(*served("<img src=\"https://t.test/px?cb=1699999999123\">", kFirstRequest));
    EXPECT_TRUE(stopped.contains(*served("<img src=\"https://t.test/px?cb=1700000000\">", kNextRequest)));
    EXPECT_FALSE(stopped.contains(*served("<img src=\"https://t.test/px?cb=12345\">", kNextRequest)))
        << "a short number is part of the creative";
}

// The newest creatives are kept, up to the bound; one stopped again moves to the newest.
TEST(StoppedCreativesTest, TheNewestAreKept) {
    DVAStoppedCreatives stopped;
    const auto creative = [](std::size_t n) {
        return served("<p>creative " + std::string(n + 1, 'x') + "</p>", kFirstRequest);
    };
    for (std::size_t n = 0; n <= kDVAMaxStoppedCreatives; ++n) stopped.add(*creative(n));
    EXPECT_EQ(stopped.count(), kDVAMaxStoppedCreatives);
    EXPECT_FALSE(stopped.contains(*creative(0)));
    EXPECT_TRUE(stopped.contains(*creative(1)));
    stopped.add(*creative(1));
    stopped.add(*creative(kDVAMaxStoppedCreatives + 1));
    EXPECT_TRUE(stopped.contains(*creative(1)));
    EXPECT_FALSE(stopped.contains(*creative(2)));
}

} // namespace
