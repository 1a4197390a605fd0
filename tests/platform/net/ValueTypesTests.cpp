/*
 * Tests the value types around a load, and the reachability notifications. Responses are built
 * directly from a URL, a status and header fields, then asked for what they derive from them: MIME
 * type, encoding, length and a file name. Requests are checked for defaults and for copies that do
 * not affect each other. The reachability test changes the modelled network flags and counts the
 * callbacks that arrive on a serial queue.
 */
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/Reachability.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>
#include <atomic>

using namespace platform;

namespace {

TEST(HTTPURLResponse, HeadersAreLookedUpWithoutCaseAndKeepTheirReceivedCase) {
    auto response = HTTPURLResponse::create(URL::create("https://a.example/dir/file.txt"), 200, "HTTP/1.1",
                                            {{"content-TYPE", "Text/HTML; charset=\"UTF-8\""}, {"Content-Length", "42"},
                                             {"X-Zoro-Thing", "1"}});
    EXPECT_EQ(response->valueForHTTPHeaderField("CONTENT-type"), "Text/HTML; charset=\"UTF-8\"");
    // The first entry is the first one given, in its original spelling. Sorted by name,
    // Content-Length would have come before it.
    EXPECT_EQ(response->allHeaderFields().begin()->first, "content-TYPE");
    EXPECT_EQ(response->MIMEType(), "text/html");
    EXPECT_EQ(response->textEncodingName(), "utf-8");
    EXPECT_EQ(response->expectedContentLength(), 42);
    EXPECT_EQ(response->suggestedFilename(), "file.txt");
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(404), "not found");
    // 599 gets the general text for its hundred, whereas 404 has wording of its own.
    EXPECT_EQ(HTTPURLResponse::localizedStringForStatusCode(599), "server error");
    // "12x" is not read as 12: a length with trailing characters counts as unknown, which is -1.
    // The absent Content-Type gives the octet-stream default.
    auto noLength = HTTPURLResponse::create(URL::create("http://a.example/"), 200, "HTTP/1.1", {{"Content-Length", "12x"}});
    EXPECT_EQ(noLength->expectedContentLength(), -1);
    EXPECT_EQ(noLength->MIMEType(), "application/octet-stream");
}

// Header names compare as ASCII whatever the process locale: under Turkish
// rules "I" and "i" are no case pair.
class HeadersUnderUserLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(HeadersUnderUserLocale, NamesWithAnIAreFoundInEitherCase) {
    // Declared first so that the scope is alive for every lookup below.
    platform::testing::ThreadLocaleScope userLocale(GetParam());
    KESTRANE_REQUIRE_LOCALE(userLocale);
    auto response = HTTPURLResponse::create(URL::create("https://a.example/dir/file.txt"), 200, "HTTP/1.1",
                                            {{"CONTENT-DISPOSITION", "attachment; filename=\"ad.html\""},
                                             {"X-Request-ID", "7"}});
    EXPECT_EQ(response->valueForHTTPHeaderField("Content-Disposition"), "attachment; filename=\"ad.html\"");
    EXPECT_EQ(response->suggestedFilename(), "ad.html");
    EXPECT_EQ(response->valueForHTTPHeaderField("x-request-id"), "7");
    HTTPHeaderFields fields{{"If-None-Match", "\"a\""}};
    // The new spelling must replace the existing entry. If "I" and "i" did not match, a second
    // field would be added and the size would be 2.
    fields.set("IF-NONE-MATCH", "\"b\"");
    EXPECT_EQ(fields.value("if-none-match"), "\"b\"");
    EXPECT_EQ(fields.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Locales, HeadersUnderUserLocale, ::testing::Values("tr_TR.UTF-8"));

TEST(HTTPURLResponse, SuggestedFilenameIsOneSafePathComponent) {
    struct Case {
        std::string disposition;
        std::string expected;
    };
    // Directory parts are dropped, and a bare ".." becomes "Unknown" rather than falling back to
    // the URL. The third header carries two backslashes, which unquote to one, and that one counts
    // as a separator. The filename* form wins over filename and is percent-decoded as UTF-8, so
    // %C3%A9 becomes é. Line breaks are removed. With no file name given, the last path component
    // of the URL is used without its query.
    for (const Case& c : std::vector<Case>{{"attachment; filename=\"../../etc/passwd\"", "passwd"},
                                           {"attachment; filename=..", "Unknown"},
                                           {"attachment; filename=\"a\\\\b.mp4\"", "b.mp4"},
                                           {"attachment; filename*=UTF-8''caf%C3%A9.txt; filename=x", "café.txt"},
                                           {"attachment; filename=\"line\r\nbreak.txt\"", "linebreak.txt"},
                                           {"inline", "video.mp4"}}) {
        auto response = HTTPURLResponse::create(URL::create("http://a.example/v/video.mp4?x=1"), 200, "HTTP/1.1",
                                                {{"Content-Disposition", c.disposition}});
        EXPECT_EQ(response->suggestedFilename(), c.expected) << c.disposition;
    }
    // With neither a header nor a path component to use, the host name serves as the file name.
    auto root = HTTPURLResponse::create(URL::create("http://host.example/"), 200, "HTTP/1.1", {});
    EXPECT_EQ(root->suggestedFilename(), "host.example");
}

TEST(URLRequest, DefaultsAndIndependentCopies) {
    URLRequest request = URLRequest::withURLString("http://a.example/");
    EXPECT_EQ(request.timeoutInterval(), 60.0);
    EXPECT_EQ(request.HTTPMethod(), "GET");
    request.setValueForHTTPHeaderField("one", "X-Field");
    URLRequest copy = request;
    // The value comes first and the field name second. Setting "x-field" replaces the value in the
    // copy but keeps the name as first spelled, "X-Field", and leaves the original request at
    // "one".
    copy.setValueForHTTPHeaderField("two", "x-field");
    EXPECT_EQ(request.valueForHTTPHeaderField("x-FIELD"), "one");
    EXPECT_EQ(copy.allHTTPHeaderFields().begin()->first, "X-Field");
    EXPECT_EQ(copy.valueForHTTPHeaderField("X-Field"), "two");
    EXPECT_FALSE(URLRequest::withURLString("not a url").URL());
}

TEST(Reachability, ChangesAreReportedOnTheQueueWithTheModelsFlags) {
    auto host = Reachability::createWithName("ads.example");
    auto any = Reachability::createForZeroAddress();
    ASSERT_TRUE(host && any);
    EXPECT_FALSE(Reachability::createWithName(""));
    // Atomics, because the callbacks write on the queue while the main thread polls.
    std::atomic<int> hostReports{0}, anyReports{0};
    std::atomic<std::uint32_t> lastHostFlags{0};
    auto queue = DispatchQueue::createSerial("reachability test");
    // The flags are stored before the count is raised, so a main thread that sees the new count
    // also sees the flags belonging to it.
    host->setCallback([&](Reachability&, std::uint32_t flags) {
        lastHostFlags = flags;
        ++hostReports;
    });
    any->setCallback([&](Reachability&, std::uint32_t) { ++anyReports; });
    host->setDispatchQueue(queue);
    any->setDispatchQueue(queue);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return hostReports == 1; }));  // the host name resolved
    EXPECT_EQ(lastHostFlags, ReachabilityFlagReachable);

    Reachability::setNetworkFlags(ReachabilityFlagReachable | ReachabilityFlagIsWWAN | ReachabilityFlagTransientConnection);
    // The zero address reports for the first time here, while the host is already at its second
    // report.
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return hostReports == 2 && anyReports == 1; }));
    EXPECT_EQ(lastHostFlags, ReachabilityFlagReachable | ReachabilityFlagIsWWAN | ReachabilityFlagTransientConnection);

    // Flags set for one host override the network's for that host alone: it drops to 0 while the
    // zero address keeps its flags.
    Reachability::setFlagsForHost("ads.example", 0);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return hostReports == 3; }));
    EXPECT_EQ(host->flags(), 0u);
    EXPECT_NE(any->flags(), 0u);

    host->setDispatchQueue(nullptr);
    Reachability::setFlagsForHost("ads.example", std::nullopt);
    // The queue is serial, so this empty block returns only after callbacks queued earlier have
    // run. Without it a late report could slip past the check.
    queue->sync([] {});
    EXPECT_EQ(hostReports, 3);  // detached targets hear nothing
}

} // namespace
