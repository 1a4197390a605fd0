// Script messages: parsing "zmsg" URLs and the handler base's dispatch,
// buffering and replay.
#include "sdk/web/DVANotification.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns URL text into notifications and checks what they hold, then passes such notifications
// through a handler. parse() goes from text to URL to notification and gives null where the text
// is no message. A handler looks the name up in its action table first, and only a known name is
// run or, while buffering, kept for flushBuffer(). The ad view is null throughout, as the actions
// here make no use of it.
std::shared_ptr<DVANotification> parse(const std::string& text) {
    return DVANotification::createWithNotificationURL(platform::URL::create(text));
}

TEST(NotificationTest, ParsesNameAndParametersAsSent) {
    struct Case {
        const char* url;
        const char* name;
        platform::Dictionary parameters;
    };
    // The scheme is matched without regard to case, but names and keys keep theirs. Pairs are
    // split at "&" and ";", and the last of equal keys wins: a=1;b=2&a=3 gives a=3 and b=2. A
    // piece without "=" or with two is skipped, as is one whose escapes are not valid UTF-8. "+"
    // stays a plus sign, and an escaped slash becomes part of the name.
    const std::vector<Case> cases = {
        {"zmsg://x/loadAdURL?request_id=7&v=a%20b", "loadAdURL", {{"request_id", "7"}, {"v", "a b"}}},
        {"ZMSG://x/loadAd", "loadAd", {}},
        {"zmsg://x/a/b?k=", "a/b", {{"k", ""}}},
        {"zmsg://x/m?a=1;b=2&a=3", "m", {{"a", "3"}, {"b", "2"}}},
        {"zmsg://x/m?flag&k=v&x=1=2", "m", {{"k", "v"}}},
        {"zmsg://x/m?Key=a+b", "m", {{"Key", "a+b"}}},
        {"zmsg://x/m?bad=%C3%28&good=1", "m", {{"good", "1"}}},
        {"zmsg://x/na%2Fme", "na/me", {}},
    };
    for (const auto& c : cases) {
        auto notification = parse(c.url);
        ASSERT_TRUE(notification) << c.url;
        EXPECT_EQ(notification->name(), c.name) << c.url;
        EXPECT_EQ(notification->parameters(), c.parameters) << c.url;
    }
}

TEST(NotificationTest, RefusesWhatIsNoMessage) {
    // A name that is empty or not valid UTF-8 refuses the whole message, whereas a bad parameter
    // costs only itself.
    for (const char* text : {"http://x/loadAdURL", "zmsg://x", "zmsg://x/", "zmsg:loadAd", "loadAd", "zmsg://x/%ff"})
        EXPECT_FALSE(parse(text)) << text;
    EXPECT_FALSE(DVANotification::isNotificationURL(nullptr));
    EXPECT_TRUE(DVANotification::isNotificationURL(platform::URL::create("Zmsg://h/p")));
    EXPECT_FALSE(DVANotification::createWithNameParameters("", std::nullopt));
    // Absent parameters become an empty dictionary, so callers need not tell the two apart.
    auto plain = DVANotification::createWithNameParameters("n", std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->parameters().empty());
    EXPECT_NE(plain->description().find("name:n parameters:"), std::string::npos);
}

TEST(NotificationTest, HugeQueryParsesWithoutHarm) {
    std::string url = "zmsg://x/flood?";
    // The keys repeat from k0 to k96, so 20000 pairs leave 97 entries. The "&" at the end must not
    // add an empty one.
    for (int i = 0; i < 20000; ++i) url += "k" + std::to_string(i % 97) + "=" + std::string(20, 'v') + "&";
    auto notification = parse(url);
    ASSERT_TRUE(notification);
    EXPECT_EQ(notification->parameters().size(), 97u);
}

// A handler whose table knows "first" and "second" and that buffers while told to.
class BufferingHandler : public DVAZMSGHandler {
public:
    const DVAZMSGActionTable* actionBlockDictionary() const override {
        // Static, because the caller receives a pointer to it that has to stay valid after the
        // return.
        static const DVAZMSGActionTable table{{"first", action(&BufferingHandler::run)},
                                              {"second", action(&BufferingHandler::run)}};
        return &table;
    }
    bool shouldBufferNotificationAdView(const std::shared_ptr<DVANotification>&, const DVAAdViewPtr&) override {
        // Asked again for each notification, also during a replay, so a flush while this is true
        // puts them back.
        return buffering;
    }
    void run(const DVAAdViewPtr&, const platform::Dictionary& parameters) { ran.push_back(parameters.get("n").stringValue()); }

    bool buffering = false;
    std::vector<std::string> ran;
};

TEST(NotificationTest, HandlerRunsBuffersAndReplaysInOrder) {
    BufferingHandler handler;
    EXPECT_FALSE(handler.handleNotificationAdView(parse("zmsg://x/unknown"), nullptr));
    EXPECT_FALSE(handler.handleNotificationAdView(nullptr, nullptr));
    EXPECT_TRUE(handler.handleRequestAdView(platform::URLRequest::withURLString("zmsg://x/first?n=0"), nullptr));
    EXPECT_FALSE(handler.handleRequestAdView(platform::URLRequest::withURLString("http://x/first?n=0"), nullptr));
    EXPECT_FALSE(handler.handleRequestAdView(platform::URLRequest::withURLString("zmsg://x/"), nullptr));
    EXPECT_EQ(handler.ran, std::vector<std::string>{"0"});

    handler.buffering = true;
    // True means accepted, not run: ran stays as it was until the flush.
    EXPECT_TRUE(handler.handleNotificationAdView(parse("zmsg://x/first?n=1"), nullptr));
    EXPECT_TRUE(handler.handleNotificationAdView(parse("zmsg://x/second?n=2"), nullptr));
    // An unknown name is refused even while buffering and takes no place in the buffer, which
    // therefore holds 2.
    EXPECT_FALSE(handler.handleNotificationAdView(parse("zmsg://x/unknown?n=3"), nullptr));
    EXPECT_EQ(handler.bufferedNotificationCount(), 2u);

    handler.flushBuffer();  // still buffering: both go back, in order
    EXPECT_EQ(handler.bufferedNotificationCount(), 2u);
    EXPECT_EQ(handler.ran.size(), 1u);

    handler.buffering = false;
    handler.flushBuffer();
    // "0" ran at once, "1" and "2" in the order of their arrival. The flush before has neither
    // doubled nor swapped them.
    EXPECT_EQ(handler.ran, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(handler.bufferedNotificationCount(), 0u);
}

TEST(NotificationTest, BaseHandlerTakesNothing) {
    DVAZMSGHandler base;
    // Without a table there is no name to find, so even a well-formed message is turned down.
    EXPECT_EQ(base.actionBlockDictionary(), nullptr);
    EXPECT_FALSE(base.handleNotificationAdView(parse("zmsg://x/loadAdURL"), nullptr));
}

} // namespace
