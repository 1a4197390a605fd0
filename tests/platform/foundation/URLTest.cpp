#include "platform/foundation/URL.h"
#include "platform/foundation/URLComponents.h"
#include "platform/foundation/Value.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
using Opt = std::optional<std::string>;
const Opt none = std::nullopt;
}

TEST(URL, AcceptsAndRefusesText) {
    const char* valid[] = {"http://example.com", "https://a.b/c?d=e#f", "mailto:someone@example.com?subject=hi",
                           "about:blank", "", "relative/path", "//host/x", "?q=1", "#frag", "http://[::1]:8080/",
                           "zmsg://open?url=http%3A%2F%2Fx", "http://h:/p", "file:///tmp/a%20b", "sms:+123"};
    for (const char* text : valid) EXPECT_NE(URL::create(text), nullptr) << text;
    const char* invalid[] = {"http://exa mple.com", "http://a/%zz", "http://a/%4", "http://a/#b#c", "http://a/ü",
                             "http://a/<b>", "http://a/\"q\"", "http://a:8x/", "http://a:99999/", "http://a/?x[]=1",
                             "http://[::1/", "http://a/{b}", "http://a/b|c", "http://a/b\\c", "\n"};
    for (const char* text : invalid) EXPECT_EQ(URL::create(text), nullptr) << text;
}

TEST(URL, Components) {
    struct Case {
        const char* text;
        Opt scheme, host;
        std::optional<int> port;
        Opt user, password, path, query, fragment;
        const char* resourceSpecifier;
    };
    const Case cases[] = {
        {"HTTP://User:Pw%21@Example.COM:8080/a/b%20c/?x=1&y=%2F#top", "HTTP", "Example.COM", 8080, "User", "Pw!",
         "/a/b c", "x=1&y=%2F", "top", "//User:Pw%21@Example.COM:8080/a/b%20c/?x=1&y=%2F#top"},
        {"mailto:a@b.com?subject=Hi%20there", "mailto", none, std::nullopt, none, none, none, none, none,
         "a@b.com?subject=Hi%20there"},
        {"sms:+15551234?body=x#f", "sms", none, std::nullopt, none, none, none, none, "f", "+15551234?body=x#f"},
        {"http://h", "http", "h", std::nullopt, none, none, "", none, none, "//h"},
        {"http://h/", "http", "h", std::nullopt, none, none, "/", none, none, "//h/"},
        {"http://h/p?", "http", "h", std::nullopt, none, none, "/p", "", none, "//h/p?"},
        {"http://[2001:db8::1]:443/x", "http", "2001:db8::1", 443, none, none, "/x", none, none,
         "//[2001:db8::1]:443/x"},
        {"file:///tmp/a%20b", "file", none, std::nullopt, none, none, "/tmp/a b", none, none, "///tmp/a%20b"},
        {"a/b?c", none, none, std::nullopt, none, none, "a/b", "c", none, "a/b?c"},
        {"", none, none, std::nullopt, none, none, "", none, none, ""},
    };
    for (const auto& c : cases) {
        auto url = URL::create(c.text);
        ASSERT_NE(url, nullptr) << c.text;
        EXPECT_EQ(url->scheme(), c.scheme) << c.text;
        EXPECT_EQ(url->host(), c.host) << c.text;
        EXPECT_EQ(url->port(), c.port) << c.text;
        EXPECT_EQ(url->user(), c.user) << c.text;
        EXPECT_EQ(url->password(), c.password) << c.text;
        EXPECT_EQ(url->path(), c.path) << c.text;
        EXPECT_EQ(url->query(), c.query) << c.text;
        EXPECT_EQ(url->fragment(), c.fragment) << c.text;
        EXPECT_EQ(url->resourceSpecifier(), c.resourceSpecifier) << c.text;
        EXPECT_EQ(url->absoluteString(), c.text);
    }
}

TEST(URL, PathComponents) {
    struct Case {
        const char* text;
        std::vector<std::string> components;
        const char* last;
        const char* extension;
    };
    const Case cases[] = {
        {"http://h/a/b/c", {"/", "a", "b", "c"}, "c", ""},
        {"http://h/a//b/", {"/", "a", "b"}, "b", ""},
        {"http://h/v/clip.mp4?x=1", {"/", "v", "clip.mp4"}, "clip.mp4", "mp4"},
        {"http://h/a%2Fb.tar.gz", {"/", "a/b.tar.gz"}, "a/b.tar.gz", "gz"},
        {"http://h/", {"/"}, "/", ""},
        {"http://h", {}, "", ""},
        {"http://h/.hidden", {"/", ".hidden"}, ".hidden", ""},
        {"mailto:x@y", {}, "", ""},
    };
    for (const auto& c : cases) {
        auto url = URL::create(c.text);
        ASSERT_NE(url, nullptr) << c.text;
        EXPECT_EQ(url->pathComponents(), c.components) << c.text;
        EXPECT_EQ(url->lastPathComponent(), c.last) << c.text;
        EXPECT_EQ(url->pathExtension(), c.extension) << c.text;
    }
    // A path that does not decode to UTF-8 has no decoded form.
    auto bad = URL::create("http://h/%FF");
    ASSERT_NE(bad, nullptr);
    EXPECT_EQ(bad->path(), std::nullopt);
    EXPECT_EQ(bad->percentEncodedPath(), "/%FF");
}

TEST(URL, ResolvesAgainstABase) {
    auto base = URL::create("http://a/b/c/d;p?q");
    ASSERT_NE(base, nullptr);
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},           {"g", "http://a/b/c/g"},        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},           {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"}, {";x", "http://a/b/c/;x"},    {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},    {"..", "http://a/b/"},          {"../g", "http://a/b/g"},
        {"../..", "http://a/"},    {"../../../g", "http://a/g"},   {"/./g", "http://a/g"},
        {"g/../h", "http://a/b/c/h"}, {"g;x=1/../y", "http://a/b/c/y"},
    };
    for (auto [text, expected] : cases) {
        auto url = URL::create(text, base);
        ASSERT_NE(url, nullptr) << text;
        EXPECT_EQ(url->absoluteString(), expected) << text;
        EXPECT_EQ(url->relativeString(), text);
    }
    auto relative = URL::create("x/y.html?k=v", URL::create("https://host:8443/dir/page"));
    ASSERT_NE(relative, nullptr);
    EXPECT_EQ(relative->scheme(), "https");
    EXPECT_EQ(relative->host(), "host");
    EXPECT_EQ(relative->port(), 8443);
    EXPECT_EQ(relative->path(), "/dir/x/y.html");
    EXPECT_EQ(relative->query(), "k=v");
    EXPECT_NE(relative->baseURL(), nullptr);
    EXPECT_EQ(relative->absoluteURL()->baseURL(), nullptr);
    EXPECT_EQ(relative->description(), "x/y.html?k=v -- https://host:8443/dir/page");
    // Invalid text stays invalid with a base.
    EXPECT_EQ(URL::create("a b", base), nullptr);
}

TEST(URL, EqualityAndValues) {
    auto a = URL::create("http://h/p");
    auto b = URL::create("http://h/p");
    auto c = URL::create("p", URL::create("http://h/"));
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));  // same target, different text and base
    EXPECT_EQ(a->absoluteString(), c->absoluteString());
    Value v(a);
    EXPECT_EQ(v, Value(b));
    EXPECT_EQ(v.asObjectOf<URL>(), a);
}

TEST(URL, FileURLs) {
    auto dir = URL::fileURL("/var/cache/My Dir", true);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->absoluteString(), "file:///var/cache/My%20Dir/");
    EXPECT_TRUE(dir->isFileURL());
    EXPECT_EQ(dir->path(), "/var/cache/My Dir");
    auto file = dir->appendingPathComponent("a#b?.zcache");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->absoluteString(), "file:///var/cache/My%20Dir/a%23b%3F.zcache");
    EXPECT_EQ(file->lastPathComponent(), "a#b?.zcache");
    EXPECT_EQ(file->pathExtension(), "zcache");
    EXPECT_TRUE(URL::create("FILE:///x")->isFileURL());
    EXPECT_FALSE(URL::create("http://h/x")->isFileURL());
    auto relative = URL::fileURL("sub/f.txt");
    ASSERT_NE(relative, nullptr);
    EXPECT_TRUE(relative->path()->starts_with("/"));
    EXPECT_TRUE(relative->path()->ends_with("/sub/f.txt"));
}

TEST(URL, PercentEncoding) {
    struct Case {
        const char* text;
        const CharacterSet& allowed;
        const char* expected;
    };
    const Case cases[] = {
        {"a b&c=d/e?f#g", CharacterSet::urlQueryAllowed(), "a%20b&c=d/e?f%23g"},
        {"a b;c/d?e", CharacterSet::urlPathAllowed(), "a%20b%3Bc/d%3Fe"},
        {"[::1]:80/x", CharacterSet::urlHostAllowed(), "[::1]:80%2Fx"},
        {"a#b?c", CharacterSet::urlFragmentAllowed(), "a%23b?c"},
        {"us:er@x", CharacterSet::urlUserAllowed(), "us%3Aer%40x"},
        {"p@ss:w/d", CharacterSet::urlPasswordAllowed(), "p%40ss%3Aw%2Fd"},
        {"é€😀", CharacterSet::urlQueryAllowed(), "%C3%A9%E2%82%AC%F0%9F%98%80"},
        {"100%", CharacterSet::urlQueryAllowed(), "100%25"},
        {"", CharacterSet::urlQueryAllowed(), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(addingPercentEncoding(c.text, c.allowed), c.expected) << c.text;
        EXPECT_EQ(removingPercentEncoding(c.expected), c.text) << c.expected;
    }
    // Characters legal in a URL minus the parameter delimiters.
    auto parameter = CharacterSet::urlQueryAllowed().subtracting(CharacterSet::fromCharacters("!*'();:@&=+$,/?%#[]"));
    EXPECT_EQ(addingPercentEncoding("a=b&c %25", parameter), "a%3Db%26c%20%2525");
    EXPECT_EQ(addingPercentEncoding("\xff", CharacterSet::urlQueryAllowed()), std::nullopt);

    const char* undecodable[] = {"%", "%4", "%zz", "a%g1", "%FF", "%C3"};
    for (const char* text : undecodable) EXPECT_EQ(removingPercentEncoding(text), std::nullopt) << text;
    EXPECT_EQ(removingPercentEncoding("a+b%2B"), "a+b+");
}

// Under a one-byte character set the C library counts the bytes of "ê" in
// UTF-8 as letters; a scheme stays ASCII.
TEST(URLComponents, SchemesAreASCIIUnderAOneByteCharacterSet) {
    platform::testing::ThreadLocaleScope userLocale("de_DE.ISO-8859-1");
    KESTRANE_REQUIRE_LOCALE(userLocale);
    URLComponents c;
    EXPECT_TRUE(c.setScheme("x-app.2"));
    EXPECT_FALSE(c.setScheme("h\u00eattp"));
    EXPECT_FALSE(c.setScheme("\u00eax"));
    EXPECT_EQ(c.scheme(), "x-app.2");
}

TEST(URLComponents, BuildsAndTakesApart) {
    URLComponents c;
    ASSERT_TRUE(c.setScheme("https"));
    EXPECT_FALSE(c.setScheme("1x"));
    c.setHost("example.com");
    ASSERT_TRUE(c.setPort(8443));
    EXPECT_FALSE(c.setPort(70000));
    c.setPath("/a b/c");
    c.setQueryItems(std::vector<URLQueryItem>{{"q", "x&y=z+1"}, {"flag", std::nullopt}, {"e", ""}});
    c.setFragment("f g");
    EXPECT_EQ(c.string(), "https://example.com:8443/a%20b/c?q=x%26y%3Dz%2B1&flag&e=#f%20g");
    auto url = c.url();
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->path(), "/a b/c");

    auto back = URLComponents::fromURL(*url);
    EXPECT_EQ(back.host(), "example.com");
    EXPECT_EQ(back.port(), 8443);
    EXPECT_EQ(back.path(), "/a b/c");
    auto items = back.queryItems();
    ASSERT_TRUE(items);
    EXPECT_EQ(*items, (std::vector<URLQueryItem>{{"q", "x&y=z+1"}, {"flag", std::nullopt}, {"e", ""}}));
    EXPECT_EQ(back.fragment(), "f g");

    EXPECT_FALSE(c.setPercentEncodedQuery("a b"));
    EXPECT_FALSE(c.setPercentEncodedPath("/%zz"));
    EXPECT_TRUE(c.setPercentEncodedQuery("a=%20"));
    EXPECT_EQ(c.query(), "a= ");

    URLComponents relativePath;
    relativePath.setHost("h");
    relativePath.setPath("no-slash");
    EXPECT_EQ(relativePath.string(), std::nullopt);
    EXPECT_EQ(relativePath.url(), nullptr);

    auto mail = URLComponents::create("mailto:a@b.com?subject=Hi");
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->path(), "a@b.com");
    EXPECT_EQ(mail->query(), "subject=Hi");
    EXPECT_FALSE(URLComponents::create("http://a b"));
}
