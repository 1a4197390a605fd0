/*
 * Reads, extends, compares and converts URLs, mostly by working on their text. Query reading
 * splits the raw text first and decodes the pieces afterwards, so an encoded separator inside a
 * value does not split it. Appending works the other way round, escaping each value before joining
 * it to the URL. The list conversions at the end skip unusable entries and return nullopt when
 * nothing is left.
 */
#include "sdk/foundation/DVAURLUtilities.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"

#include <algorithm>

namespace {

// Calls visit(piece) for each piece of `text` between separators.
template <typename IsSeparator, typename Visit> void forEachPiece(std::string_view text, IsSeparator isSeparator, Visit visit) {
    std::size_t start = 0;
    // The index runs one past the last character so that the final piece is visited too. "a&&b"
    // gives "a", an empty piece and "b"; empty text gives one empty piece.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSeparator(text[i])) {
            visit(text.substr(start, i - start));
            start = i + 1;
        }
    }
}

// Splits a piece at its one "="; false when it holds none or more than one.
bool splitPair(std::string_view piece, std::string_view& key, std::string_view& value) {
    std::size_t equals = piece.find('=');
    // "a=" is accepted with an empty value, while "a" and "a=b=c" are refused. A literal "="
    // inside a value therefore has to arrive percent-encoded.
    if (equals == std::string_view::npos || piece.find('=', equals + 1) != std::string_view::npos) return false;
    key = piece.substr(0, equals);
    value = piece.substr(equals + 1);
    return true;
}

// Seen in the URL's own query, or in `storage` (a message's query can be
// megabytes: it is not copied).
std::optional<std::string_view> queryWithResourceSpecifierFallback(const platform::URL& url, std::string& storage) {
    if (url.query()) return std::string_view(*url.query());
    // The returned view points into storage, so the caller's string must outlive the use of the
    // result and stay unchanged meanwhile.
    storage = url.resourceSpecifier();
    std::size_t question = storage.find('?');
    if (question == std::string::npos) return std::nullopt;
    return std::string_view(storage).substr(question + 1);
}

bool isUnreservedByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Decodes one UTF-8 code point at text[i], advancing i; invalid bytes read as themselves.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes follow. For E2 80 83 it is two: the lead gives 2, and
    // shifting in 0 and then 3 gives U+2003, a space three bytes long.
    std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The last byte needed sits at i + extra, so this check keeps the loop below from reading past
    // the end of the text.
    if (i + extra >= text.size()) extra = 0;  // a truncated sequence
    char32_t cp = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += extra + 1;
    return cp;
}

bool equalsMaybeIgnoringCase(const std::optional<std::string>& component, std::string_view text, bool caseSensitive) {
    // A missing component matches nothing, not even an empty text.
    if (!component) return false;
    if (caseSensitive) return *component == text;
    return platform::lowercased(*component) == platform::lowercased(text);
}

} // namespace

platform::Dictionary dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(const platform::URLPtr& url,
                                                                                 bool lowercaseKeys) {
    platform::Dictionary result;
    if (!url) return result;
    std::string storage;
    auto query = queryWithResourceSpecifierFallback(*url, storage);
    if (!query) return result;
    // Pieces end at ";" as well as "&". For "a=1&a=2" the later value replaces the earlier one,
    // whereas dva_parameterValuesForKey returns both.
    forEachPiece(*query, [](char c) { return c == '&' || c == ';'; }, [&](std::string_view piece) {
        std::string_view rawKey, rawValue;
        if (!splitPair(piece, rawKey, rawValue)) return;
        auto key = platform::removingPercentEncoding(rawKey);
        auto value = platform::removingPercentEncoding(rawValue);
        // A key or value with broken percent-encoding drops that pair alone; the other pairs are
        // still read.
        if (!key || !value) return;
        result.set(lowercaseKeys ? platform::lowercased(*key) : std::move(*key), std::move(*value));
    });
    return result;
}

std::optional<std::vector<std::string>> dva_parameterValuesForKey(const platform::URLPtr& url, std::string_view key) {
    // Only the URL's own query counts here, without the fallback to the resource specifier that
    // the dictionary reader uses.
    if (!url || !url->query()) return std::nullopt;
    std::vector<std::string> values;
    forEachPiece(*url->query(), [](char c) { return c == '&'; }, [&](std::string_view piece) {
        std::string_view rawKey, rawValue;
        // The key is compared before decoding and with case, so it must be passed exactly as it is
        // spelled in the URL.
        if (!splitPair(piece, rawKey, rawValue) || rawKey != key) return;
        if (auto value = platform::removingPercentEncoding(rawValue)) values.push_back(std::move(*value));
    });
    if (values.empty()) return std::nullopt;
    return values;
}

std::optional<std::string> dva_parameterValueForKey(const platform::URLPtr& url, std::string_view key) {
    auto values = dva_parameterValuesForKey(url, key);
    if (!values) return std::nullopt;
    // Taking the front is valid because an empty list is reported as nullopt and has already
    // returned.
    return std::move(values->front());
}

platform::URLPtr dva_URLByAppendingQueryParameters(const platform::URLPtr& url, const platform::Dictionary& parameters) {
    if (!url) return nullptr;
    if (parameters.empty()) return url;
    const std::string_view absolute = url->absoluteString();
    std::string_view separator = url->query() && !url->query()->empty() ? "&" : "?";

    // The leftmost "[&?]adurl=" and everything after it is the redirect tail.
    std::string_view head = absolute;
    std::optional<std::string_view> tail;
    // New parameters must go before the redirect target, or they would become part of it. Adding
    // k=v to "/c?x=1&adurl=U" gives "/c?x=1&k=v&adurl=U". The head keeps its "&" or "?", which is
    // why the first separator becomes empty.
    for (std::size_t at = absolute.find("adurl="); at != std::string_view::npos; at = absolute.find("adurl=", at + 1)) {
        // The preceding character is checked so that a longer name such as "myadurl=" is not taken
        // for the redirect; the search then goes on to the next occurrence.
        if (at > 0 && (absolute[at - 1] == '&' || absolute[at - 1] == '?')) {
            head = absolute.substr(0, at);
            tail = absolute.substr(at);
            separator = "";
            break;
        }
    }

    std::string text(head);
    for (const auto& [key, value] : parameters) {
        text += separator;
        text += key;
        std::string escaped = dva_stringByEscapingAsURLParameter(value.description());
        // A parameter whose value is empty is written as the bare key, without "=".
        if (!escaped.empty()) {
            text += '=';
            text += escaped;
        }
        separator = "&";
    }
    if (tail) {
        text += '&';
        text += *tail;
    }
    return platform::URL::create(text);
}

std::optional<std::string> dva_impressionTicket(const platform::URLPtr& url) {
    if (!url) return std::nullopt;
    auto components = url->pathComponents();
    // Components 2 and 3, counted from 0, are read below, so a shorter path has no ticket.
    if (components.size() < 4) return std::nullopt;
    return components[2] + "/" + components[3];
}

std::string dva_absoluteStringWithoutFragmentComponent(const platform::URLPtr& url) {
    if (!url) return {};
    const std::string& absolute = url->absoluteString();
    const auto& fragment = url->fragment();
    // The extra 1 is the "#". For "x/y#ab" the length kept is 6 - 2 - 1 = 3, giving "x/y". The
    // size check keeps that unsigned subtraction from wrapping round.
    if (!fragment || fragment->size() + 1 > absolute.size()) return absolute;
    return absolute.substr(0, absolute.size() - fragment->size() - 1);
}

bool dva_isHostEqualToStringCaseSensitive(const platform::URLPtr& url, std::string_view host, bool caseSensitive) {
    return url && equalsMaybeIgnoringCase(url->host(), host, caseSensitive);
}

bool dva_isSchemeEqualToStringCaseSensitive(const platform::URLPtr& url, std::string_view scheme, bool caseSensitive) {
    return url && equalsMaybeIgnoringCase(url->scheme(), scheme, caseSensitive);
}

bool dva_isWebURL(const platform::URLPtr& url) {
    return dva_isSchemeEqualToStringCaseSensitive(url, "http", false) ||
           dva_isSchemeEqualToStringCaseSensitive(url, "https", false);
}

bool dva_isWebURLWithHost(const platform::URLPtr& url) {
    // A web scheme alone is not enough here: the host must be present and not empty.
    return dva_isWebURL(url) && url->host() && !url->host()->empty();
}

platform::URLPtr dva_canonicalURL(const platform::URLPtr& url) {
    if (!url) return nullptr;
    auto host = url->host();
    if (!host) return platform::URL::create(url->relativeString(), url->baseURL());
    // The fragment goes first so that slashes in front of it become trailing ones and are removed
    // at the end: "/a/#x" turns into "/a/" and then "/a".
    std::string text = dva_absoluteStringWithoutFragmentComponent(url);
    if (!url->port()) {
        const std::string withPort = *host + ":80";
        std::string replaced;
        replaced.reserve(text.size() + 8);
        std::size_t from = 0;
        for (std::size_t at = text.find(*host); at != std::string::npos; at = text.find(*host, from)) {
            replaced.append(text, from, at - from);
            replaced += withPort;
            from = at + host->size();
        }
        replaced.append(text, from, std::string::npos);
        text = std::move(replaced);
    }
    while (!text.empty() && text.back() == '/') text.pop_back();
    return platform::URL::create(text);
}

std::string dva_stringByEscapingAsURLParameter(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and shifting one would give a
        // negative index into the digit table.
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreservedByte(byte)) {
            out.push_back(c);
        } else {
            // Escaping is done byte by byte, so a character of several UTF-8 bytes becomes several
            // escapes: a space gives "%20" and "é" gives "%C3%A9".
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
    }
    return out;
}

std::string dva_stripTrailingSlash(std::string_view text) {
    // Removes one slash at most: "a//" becomes "a/".
    if (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return std::string(text);
}

std::string dva_adsBaseURLString() {
    static constexpr const char* kBuiltInAdsBaseURL = "https://ads.dovade.com";
    const std::string base = platform::deploymentSettings().adsBaseURL;
    // A configured base takes precedence over the built-in one and loses a trailing slash, so a
    // setting written with or without it gives the same result.
    return base.empty() ? std::string(kBuiltInAdsBaseURL) : dva_stripTrailingSlash(base);
}

bool dva_isEquivalentToURLString(std::string_view text, std::string_view other) {
    // Apart from one trailing slash on either side the comparison is exact, including case: "a"
    // equals "a/" but not "A".
    return dva_stripTrailingSlash(text) == dva_stripTrailingSlash(other);
}

bool DVAURLMatchesAnyPattern(const platform::URLPtr& url, const std::vector<std::string>& patterns) {
    if (!url) return false;
    for (const auto& pattern : patterns) {
        auto expression = platform::RegularExpression::create(pattern, platform::RegularExpression::CaseInsensitive);
        // A pattern that yields no expression is passed over, and the rest are still tried. A
        // match anywhere in the URL is enough, so a pattern meant for the whole URL needs its own
        // anchors.
        if (expression && expression->firstMatch(url->absoluteString())) return true;
    }
    return false;
}

std::optional<std::vector<platform::URLPtr>> DVAURLsFromStrings(const std::vector<std::string>& strings) {
    std::optional<std::vector<platform::URLPtr>> urls;
    for (const auto& string : strings) {
        if (auto url = platform::URL::create(string)) {
            // The list is created at the first usable URL, so a caller gets either nullopt or a
            // list with at least one entry. Skipped strings leave no gap, so positions may differ
            // from the input's.
            if (!urls) urls.emplace();
            urls->push_back(std::move(url));
        }
    }
    return urls;
}

std::optional<std::vector<std::string>> DVAStringsFromURLs(const std::vector<platform::URLPtr>& urls) {
    std::optional<std::vector<std::string>> strings;
    for (const auto& url : urls) {
        if (!url) continue;
        if (!strings) strings.emplace();
        strings->push_back(url->absoluteString());
    }
    return strings;
}

std::optional<std::vector<platform::URLPtr>> DVAURLsFromWhitespaceSeparatedString(std::string_view text) {
    const auto& blanks = platform::CharacterSet::whitespaces();
    std::optional<std::vector<platform::URLPtr>> urls;
    auto take = [&](std::string_view piece) {
        auto url = platform::URL::create(piece);
        // Two blanks in a row, or one at either end, give an empty piece, which is left out here.
        if (!url || url->absoluteString().empty()) return;
        if (!urls) urls.emplace();
        urls->push_back(std::move(url));
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size();) {
        // Decoding moves i past the blank, so its first byte is remembered here. The piece ends at
        // that byte and the next one starts after the whole blank, however many bytes it takes.
        std::size_t at = i;
        if (blanks.contains(nextCodePoint(text, i))) {
            take(text.substr(start, at - start));
            start = i;
        }
    }
    // The text after the last blank has no separator behind it to trigger the loop, so it is taken
    // separately.
    take(text.substr(start));
    return urls;
}

std::shared_ptr<platform::RegularExpression> DVARegularExpressionWithPattern(std::string_view pattern) {
    // No options are passed, unlike in DVAURLMatchesAnyPattern, which asks for matching without
    // regard to case.
    return platform::RegularExpression::create(pattern);
}
