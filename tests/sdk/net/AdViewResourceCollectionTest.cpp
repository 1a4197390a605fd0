// The resource collection: the tree of an ad view's requests, its reporting
// periods, clickthroughs, the picture of the ad and the limits of a record.
#include "SafeBrowsingTestSupport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Crypto.h"

#include <gtest/gtest.h>

namespace {

using sbtest::request;
using sbtest::resources;

// Feeds resource collections with requests, responses, body data and clickthrough URLs, then
// judges them by the report that dictionaryRepresentation builds. The fixture ties one ad view to
// one collection, and tree() flattens the reported entries into text so that parent links can be
// compared in one go. Touch state and pictures reach the record later than the call that leads to
// them, so those tests wait on the main loop before they check. Tests that depend on the greedy
// switch or on an ad's settings create a collection of their own after changing them.
constexpr const char* kPage = "https://127.0.0.1:9/page";

class AdViewResourceCollectionTest : public ::testing::Test {
protected:
    // The switch is static, so it outlives the fixture. The greedy test ends with it off, and
    // without this reset later tests in the same process would run with plain records.
    void TearDown() override { DVAAdViewResourceCollection::setGreedyCollectionEnabled(true); }

    std::shared_ptr<DVAAdView> adView_ = sbtest::bareAdView();
    // Has to stay declared after adView_: members are initialised in declaration order, and this
    // initialiser already passes the ad view on.
    std::shared_ptr<DVAAdViewResourceCollection> collection_ = DVAAdViewResourceCollection::createWithAdView(adView_);

    // "url" -> parent's "url" (or "-") for every request node, in order.
    std::string tree() const {
        platform::Array list = resources(collection_->dictionaryRepresentation());
        std::string text;
        for (const auto& entry : list) {
            // Type 2 marks clickthroughs but also requests made after a touch, so the type alone
            // is not enough. Only an entry of that type without a request is left out.
            if (entry["ad_resource_type"].integerValue() == 2 && !!entry["request"].isNull()) continue;
            std::string parent = "-";
            // Uses parent_id directly as an index, which relies on an entry's id being equal to
            // its position in the list.
            if (!entry["parent_id"].isNull()) parent = list[entry["parent_id"].integerValue()]["url"].stringValue();
            text += entry["url"].stringValue() + " <- " + parent + "\n";
        }
        return text;
    }
};

// Shows one parent rule per request. Without a main document or Referer there is no parent, the
// page stays a root although it names itself as main document, style.css hangs below the page, and
// font.woff follows its Referer to style.css instead of the main document.
TEST_F(AdViewResourceCollectionTest, RequestsFormATreeByRefererOrMainDocument) {
    collection_->setMainDocumentURL(platform::URL::create(kPage));
    collection_->addURLRequest(request("https://127.0.0.2:9/orphan.js", ""));
    collection_->addURLRequest(request(kPage, kPage));
    collection_->addURLRequest(request("https://127.0.0.3:9/style.css", kPage));
    collection_->addURLRequest(request("https://127.0.0.3:9/font.woff", kPage, {{"Referer", "https://127.0.0.3:9/style.css"}}));
    // The same request again must not add a node: the expected tree has a single font.woff line.
    collection_->addURLRequest(request("https://127.0.0.3:9/font.woff", kPage, {{"Referer", "https://127.0.0.3:9/style.css"}}));
    // A response for a request never recorded records it first.
    collection_->addURLResponseForRequest(platform::HTTPURLResponse::create(platform::URL::create("https://127.0.0.3:9/late.png"), 200, "", {}),
                                          request("https://127.0.0.3:9/late.png", kPage, {{"Referer", "https://unknown.example/"}}));
    // late.png ends up as a root because its Referer matches no recorded node. A Referer that
    // leads nowhere does not fall back to the main document, even though the page is in the tree.
    EXPECT_EQ(tree(),
              "https://127.0.0.2:9/orphan.js <- -\n"
              "https://127.0.0.1:9/page <- -\n"
              "https://127.0.0.3:9/style.css <- https://127.0.0.1:9/page\n"
              "https://127.0.0.3:9/font.woff <- https://127.0.0.3:9/style.css\n"
              "https://127.0.0.3:9/late.png <- -\n");
    platform::Dictionary report = collection_->dictionaryRepresentation();
    EXPECT_EQ(report.get("type").integerValue(), 11);
    EXPECT_TRUE(report.get("page_url").stringValue().starts_with("mobileapp::"));
    EXPECT_EQ(report.get("url").stringValue(), kPage);
    EXPECT_FALSE(report.contains("creative_properties"));
}

// Runs the same steps in both modes. The greedy record keeps first.js as 0, gives second.js 1 and
// still lists the clickthrough, three entries in all. The plain one drops the first document's
// node and clickthrough at the second setMainDocumentURL and numbers second.js from 0 again.
TEST_F(AdViewResourceCollectionTest, AGreedyRecordKeepsEarlierDocumentsAndAPlainOneStartsAfresh) {
    for (bool greedy : {true, false}) {
        DVAAdViewResourceCollection::setGreedyCollectionEnabled(greedy);
        auto collection = DVAAdViewResourceCollection::createWithAdView(adView_);
        collection->setMainDocumentURL(platform::URL::create(kPage));
        collection->addURLRequest(request("https://127.0.0.3:9/first.js", kPage));
        collection->addClickthroughURL(platform::URL::create("https://landing.example/1"));
        collection->setMainDocumentURL(platform::URL::create("https://127.0.0.1:9/second"));
        collection->addURLRequest(request("https://127.0.0.3:9/second.js", "https://127.0.0.1:9/second"));
        platform::Array list = resources(collection->dictionaryRepresentation());
        ASSERT_EQ(list.size(), greedy ? 3u : 1u) << greedy;
        EXPECT_EQ(list[greedy ? 1 : 0]["url"].stringValue(), "https://127.0.0.3:9/second.js");
        EXPECT_EQ(list[greedy ? 1 : 0]["id"].integerValue(), greedy ? 1 : 0);
    }
}

TEST_F(AdViewResourceCollectionTest, ClickthroughsFollowTheNodes) {
    for (const char* url : {"https://127.0.0.4:9/1", "https://127.0.0.4:9/2", "https://127.0.0.4:9/3"})
        collection_->addURLRequest(request(url, kPage));
    collection_->addClickthroughURL(platform::URL::create("https://landing.example/first"));
    collection_->addClickthroughURL(platform::URL::create("https://landing.example/second"));
    platform::Dictionary report = collection_->dictionaryRepresentation();
    platform::Array list = resources(report);
    ASSERT_EQ(list.size(), 5u);
    // Clickthroughs continue the numbering of the nodes: three requests take 0 to 2, so the two
    // clickthroughs become 3 and 4.
    EXPECT_EQ(list[3]["id"].integerValue(), 3);
    EXPECT_EQ(list[4]["id"].integerValue(), 4);
    EXPECT_EQ(list[4]["ad_resource_type"].integerValue(), 2);
    // Both clickthroughs stay in the list, but click_url carries just the latest one.
    EXPECT_EQ(report.get("click_url").stringValue(), "https://landing.example/second");
}

TEST_F(AdViewResourceCollectionTest, CredentialsAreLeftOutWithOrWithoutSettings) {
    platform::HTTPHeaderFields headers{{"Cookie", "session=1"}, {"Authorization", "Bearer x"}, {"User-Agent", "ua"}};
    collection_->addURLRequest(request("https://127.0.0.4:9/1", kPage, headers));
    collection_->addURLResponseForRequest(
        platform::HTTPURLResponse::create(platform::URL::create("https://127.0.0.4:9/1"), 200, "", {{"Set-Cookie", "s=2"}, {"ETag", "e"}}),
        request("https://127.0.0.4:9/1", kPage, headers));
    // Header names are reported in base64, so they are decoded before comparing. Each name is
    // followed by a space, hence the trailing one in the expected texts.
    auto names = [](const platform::Value& list) {
        std::string text;
        for (const auto& header : *list.asArray()) {
            auto bytes = platform::base64Decode(header["name"].stringValue()).value_or(platform::Data{});
            text += std::string(bytes.begin(), bytes.end()) + " ";
        }
        return text;
    };
    platform::Array list = resources(collection_->dictionaryRepresentation());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(names(list[0]["request"]["headers"]), "User-Agent ");
    EXPECT_EQ(names(list[0]["response"]["headers"]), "ETag ");

    // The ad's settings add their own names, whatever their case.
    adView_->setAd(sbtest::adWithReporter(sbtest::reporter("https://127.0.0.1:9/sb", false, {"USER-agent"})));
    auto collection = DVAAdViewResourceCollection::createWithAdView(adView_);
    collection->addURLRequest(request("https://127.0.0.4:9/1", kPage, headers));
    list = resources(collection->dictionaryRepresentation());
    // Empty because Cookie and Authorization are still dropped and the settings now remove
    // User-Agent too: the ad's names add to the built-in ones and do not replace them.
    EXPECT_EQ(names(list[0]["request"]["headers"]), "");
    EXPECT_EQ(collection->dictionaryRepresentation()["creative_properties"]["click_string"].stringValue(), "click-42");
}

TEST_F(AdViewResourceCollectionTest, RequestsAfterATouchAreMarked) {
    collection_->addURLRequest(request("https://127.0.0.4:9/before", kPage));
    // Once the node exists its touch state is being read on the main queue;
    // a block queued there now runs after that read.
    ASSERT_EQ(resources(collection_->dictionaryRepresentation()).size(), 1u);
    bool read = false;
    platform::DispatchQueue::main()->async([&read] { read = true; });
    ASSERT_TRUE(sbtest::waitFor([&] { return read; }));
    adView_->setTouched(true);
    collection_->addURLRequest(request("https://127.0.0.4:9/after", kPage));
    // Polls because the mark is not there as soon as the request is added; the node first has to
    // learn the touch state on the main queue.
    ASSERT_TRUE(sbtest::waitFor([&] {
        platform::Array list = resources(collection_->dictionaryRepresentation());
        return list.size() == 2 && list[1]["ad_resource_type"].integerValue() == 2;
    }));
    // The earlier node keeps type 1: a touch marks the requests that follow it and does not reach
    // back.
    EXPECT_EQ(resources(collection_->dictionaryRepresentation())[0]["ad_resource_type"].integerValue(), 1);
}

TEST_F(AdViewResourceCollectionTest, ThePictureOfTheAdIsKeptOnlyForTheReporterOfTheDocument) {
    auto reporter = sbtest::reporter("https://127.0.0.1:9/sb", false, {}, true);
    adView_->setAd(sbtest::adWithReporter(reporter));
    collection_->addURLRequest(request(kPage, kPage));  // takes the ad's reporter
    collection_->adViewDidFinishLayout();
    ASSERT_TRUE(sbtest::waitFor([&] { return collection_->dictionaryRepresentation().contains("rendered_ad"); }));
    const platform::Dictionary report = collection_->dictionaryRepresentation();
    EXPECT_EQ(report.get("rendered_ad")["mime_type"].stringValue(), "image/png");
    auto png = platform::base64Decode(report.get("rendered_ad")["image"].stringValue());
    ASSERT_TRUE(png);
    // A PNG starts with the byte 0x89 followed by the letters PNG, so index 1 is the first
    // readable character of the signature.
    EXPECT_EQ((*png)[1], 'P');

    // A new document drops the picture and the reporter; a picture taken for
    // an ad whose reporter is not the stored one is not kept.
    collection_->setMainDocumentURL(platform::URL::create("https://127.0.0.1:9/next"));
    // Equal arguments still make a separate reporter, and no request has been added since the new
    // document, so the collection has not taken this one.
    adView_->setAd(sbtest::adWithReporter(sbtest::reporter("https://127.0.0.1:9/sb", false, {}, true)));
    collection_->adViewDidFinishLayout();
    // There is no event to wait for when nothing should happen, and waiting for the picture to be
    // absent would succeed at once. The main loop is turned instead, to give a wrongly kept
    // picture the chance to show up.
    platform::testing::spinMain();
    EXPECT_FALSE(collection_->dictionaryRepresentation().contains("rendered_ad"));
}

// A picture of an ad view without pixels is no PNG: the report carries no
// empty image, and the earlier picture goes with the view's size.
TEST_F(AdViewResourceCollectionTest, AnAdViewOfZeroSizeGivesNoPicture) {
    adView_->setAd(sbtest::adWithReporter(sbtest::reporter("https://127.0.0.1:9/sb", false, {}, true)));
    collection_->addURLRequest(request(kPage, kPage));
    collection_->adViewDidFinishLayout();
    // Makes sure a picture exists first; otherwise the final wait for its absence would pass
    // without proving anything.
    ASSERT_TRUE(sbtest::waitFor([&] { return collection_->dictionaryRepresentation().contains("rendered_ad"); }));
    adView_->setFrame(platform::Rect(0, 0, 0, 0));
    collection_->adViewDidFinishLayout();
    EXPECT_TRUE(sbtest::waitFor([&] { return !collection_->dictionaryRepresentation().contains("rendered_ad"); }));
}

// Offers more than the record may hold: 10000 distinct requests, 12 bodies of 1 MiB (12582912
// bytes) and 500 clickthroughs. The checks are equalities, so raising a limit above what its loop
// offers makes the test fail until the loop grows as well.
TEST_F(AdViewResourceCollectionTest, ARecordIsBounded) {
    for (int index = 0; index < 10000; ++index)
        collection_->addURLRequest(request("https://127.0.0.3:9/r" + std::to_string(index), kPage));
    const platform::Data megabyte(1 << 20, 'z');
    for (int index = 0; index < 12; ++index)
        collection_->addResourceDataForRequest(megabyte, request("https://127.0.0.3:9/r" + std::to_string(index), kPage));
    for (int index = 0; index < 500; ++index) collection_->addClickthroughURL(platform::URL::create("https://landing.example/"));
    platform::Array list = resources(collection_->dictionaryRepresentation());
    ASSERT_EQ(list.size(), kDVAAdViewResourceCollectionMaxResources + kDVAAdViewResourceCollectionMaxClickthroughs);
    std::size_t contentBytes = 0;
    // Clickthroughs and nodes without a response yield a null dictionary here and add nothing to
    // the sum.
    for (const auto& entry : list)
        if (const platform::Dictionary* response = entry["response"].asDictionary())
            contentBytes += static_cast<std::size_t>(response->get("bodylength").integerValue());
    EXPECT_EQ(contentBytes, kDVAAdViewResourceCollectionMaxContentBytes);
}

} // namespace
