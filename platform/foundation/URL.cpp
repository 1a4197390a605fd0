/*
 * Splits URL text into parts, resolves references against a base and percent-encodes or decodes
 * text. create parses the text, and for a relative reference with a base it resolves, composes and
 * parses again, so the stored parts describe the absolute text. Those parts stay percent-encoded;
 * accessors decode them on each call. An opaque URL ("scheme:text") has no hierarchical path, so
 * the path accessors and appendingPathComponent test for it first.
 */
#include "platform/foundation/URL.h"

#include "platform/foundation/Text.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <unicode/utf8.h>

namespace platform {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Gives -1 for a character that is not a hex digit; callers test for a negative result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Characters that may appear in URL text; "%" only as the start of an escape,
// "[" and "]" only around an IPv6 host.
bool isURLCharacter(char c) {
    if (isAlpha(c) || isDigit(c)) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '/': case '?': case '#':
    case '[': case ']': case '%':
        return true;
    default:
        return false;
    }
}

bool isSchemeCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

bool hasBracket(std::string_view s) { return s.find_first_of("[]") != std::string_view::npos; }

// Raw pieces, still percent-encoded. An optional tells an absent part from an empty one: "//h?"
// has an empty query, "//h" has none. The authority is kept whole beside its split pieces because
// compose writes it back as it stood.
struct Parts {
    std::optional<std::string> scheme;
    bool opaque = false;
    std::optional<std::string> authority;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Splits "user:password@host:port". On false, parts may already be partly filled, so the caller
// must discard it.
bool parseAuthority(std::string_view authority, Parts& parts) {
    std::string_view hostPort = authority;
    // The last "@" ends the user info and the first ":" inside it starts the password: "a:b:c@h"
    // gives user "a", password "b:c" and host "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        hostPort = authority.substr(at + 1);
        if (hasBracket(userInfo)) return false;
        if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
            parts.user = std::string(userInfo.substr(0, colon));
            parts.password = std::string(userInfo.substr(colon + 1));
        } else {
            parts.user = std::string(userInfo);
        }
    }
    std::string_view portText;
    bool hasPort = false;
    if (!hostPort.empty() && hostPort.front() == '[') {
        auto close = hostPort.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view literal = hostPort.substr(1, close - 1);
        if (literal.empty() || hasBracket(literal)) return false;
        for (char c : literal)
            if (hexValue(c) < 0 && c != ':' && c != '.') return false;
        // The host is stored without its brackets; URLComponents::fromURL puts them back.
        parts.host = std::string(literal);
        std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return false;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        if (hasBracket(hostPort)) return false;
        auto colon = hostPort.find(':');
        parts.host = std::string(hostPort.substr(0, colon));
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = hostPort.substr(colon + 1);
        }
    }
    // A colon with nothing after it is accepted and leaves the port unset, though the colon
    // survives in the authority text.
    if (hasPort && !portText.empty()) {
        int port = 0;
        // from_chars would accept a leading minus sign, so digits are checked first. Overflow
        // shows up in ec, and 65536 fails the range test.
        for (char c : portText)
            if (!isDigit(c)) return false;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535) return false;
        parts.port = port;
    }
    return true;
}

// Checks every character first, then cuts pieces off in a fixed order: fragment, scheme, query,
// authority, and what is left is the path. Each cut relies on the earlier ones having removed text
// in which its delimiter means nothing.
std::optional<Parts> parse(std::string_view s) {
    bool seenHash = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (!isURLCharacter(c)) return std::nullopt;
        // An escape needs two more characters: in "a%2" the "%" is at 1 and the size is 3, so 1 +
        // 2 >= 3 rejects it before s[i + 2] is read.
        if (c == '%' && (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0))
            return std::nullopt;
        if (c == '#') {
            if (seenHash) return std::nullopt;
            seenHash = true;
        }
    }
    Parts parts;
    // The fragment goes first, so a ":", "/" or "?" inside it cannot be taken for a delimiter.
    if (auto hash = s.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(s.substr(hash + 1));
        if (hasBracket(*parts.fragment)) return std::nullopt;
        s = s.substr(0, hash);
    }
    // A colon ends a scheme only when it comes before any "/" or "?": "a/b:c" is all path. Text
    // before the colon that is not a valid scheme, as in "1a:b", also stays in the path.
    auto stop = s.find_first_of(":/?");
    if (stop != std::string_view::npos && stop > 0 && s[stop] == ':' && isAlpha(s[0])) {
        bool valid = true;
        for (std::size_t i = 1; i < stop; ++i) valid = valid && isSchemeCharacter(s[i]);
        if (valid) {
            parts.scheme = std::string(s.substr(0, stop));
            s = s.substr(stop + 1);
        }
    }
    if (parts.scheme && (s.empty() || s.front() != '/')) {
        // "scheme:text": no authority, path or query of its own.
        if (hasBracket(s)) return std::nullopt;
        parts.opaque = true;
        // A "?" stays in this path, so "mailto:a?b" has no query here; URLComponents::fromURL
        // splits it off.
        parts.path = std::string(s);
        return parts;
    }
    // The query is cut before the authority is sought, so in "//h?x/y" the slash belongs to the
    // query and the authority is "h".
    if (auto q = s.find('?'); q != std::string_view::npos) {
        parts.query = std::string(s.substr(q + 1));
        if (hasBracket(*parts.query)) return std::nullopt;
        s = s.substr(0, q);
    }
    if (s.starts_with("//")) {
        s = s.substr(2);
        auto slash = s.find('/');
        std::string_view authority = s.substr(0, slash);
        parts.authority = std::string(authority);
        if (!parseAuthority(authority, parts)) return std::nullopt;
        // After an authority the path is either empty or starts with "/".
        s = slash == std::string_view::npos ? std::string_view() : s.substr(slash);
    }
    if (hasBracket(s)) return std::nullopt;
    parts.path = std::string(s);
    return parts;
}

// Removes "." and ".." segments from a path.
std::string removeDotSegments(std::string_view input) {
    std::string output;
    // Moves segments from input to output, each with its leading slash. For "/a/b/../c" the output
    // grows to "/a/b", then "/../c" becomes "/c" and "/b" is erased, and the result is "/a/c".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./")) {
            input.remove_prefix(2);
        } else if (input.starts_with("/./")) {
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            input = input == "/.." ? std::string_view("/") : input.substr(3);
            // With nothing left to drop, the output just stays empty, so "/../a" gives "/a" and
            // cannot climb above the root.
            auto last = output.rfind('/');
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            auto next = input.find('/', input.front() == '/' ? 1 : 0);
            std::string_view segment = input.substr(0, next);
            output.append(segment);
            input = next == std::string_view::npos ? std::string_view() : input.substr(next);
        }
    }
    return output;
}

// Joins the parts back into text. Delimiters follow presence, not content, so an empty query still
// writes its "?". User, host and port are not read, since the authority text already holds them.
std::string compose(const Parts& t) {
    std::string out;
    if (t.scheme) out.append(*t.scheme).append(":");
    if (t.authority) out.append("//").append(*t.authority);
    out += t.path;
    if (t.query) out.append("?").append(*t.query);
    if (t.fragment) out.append("#").append(*t.fragment);
    return out;
}

// Resolves a reference against a base.
Parts resolve(const Parts& r, const Parts& b) {
    Parts t;
    if (r.scheme) return r;
    if (r.authority) {
        t.authority = r.authority;
        t.path = removeDotSegments(r.path);
        t.query = r.query;
    } else if (r.path.empty()) {
        t.path = b.path;
        t.query = r.query ? r.query : b.query;
        t.authority = b.authority;
    } else {
        if (r.path.front() == '/') {
            t.path = removeDotSegments(r.path);
        } else if (b.authority && b.path.empty()) {
            t.path = removeDotSegments(std::string("/").append(r.path));
        } else {
            auto slash = b.path.rfind('/');
            // The reference replaces what follows the last slash of the base path: "/a/b" with "c"
            // gives "/a/c".
            std::string merged = slash == std::string::npos ? r.path : b.path.substr(0, slash + 1) + r.path;
            t.path = removeDotSegments(merged);
        }
        t.query = r.query;
        t.authority = b.authority;
    }
    t.scheme = b.scheme;
    // The base's fragment is never inherited.
    t.fragment = r.fragment;
    return t;
}

// Returns nullopt both for an absent part and for one that does not decode.
std::optional<std::string> decodeOptional(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    return removingPercentEncoding(*raw);
}

} // namespace

URLPtr URL::create(std::string_view text, URLPtr base) {
    auto parts = parse(text);
    if (!parts) return nullptr;
    auto url = std::make_shared<URL>();
    url->text_ = std::string(text);
    // A base is ignored when the text has its own scheme, and base_ then stays null. Without a
    // base, relative text counts as its own absolute text.
    if (parts->scheme || !base) {
        url->absolute_ = url->text_;
    } else {
        // The base's resolved text is used, so a base that is itself relative to another needs no
        // further steps here.
        auto baseParts = parse(base->absolute_);
        if (!baseParts) return nullptr;
        url->absolute_ = compose(resolve(*parts, *baseParts));
        // resolve does not fill in user, host or port, so the composed text is parsed again to get
        // them.
        parts = parse(url->absolute_);
        if (!parts) return nullptr;
        url->base_ = std::move(base);
    }
    url->scheme_ = std::move(parts->scheme);
    url->opaque_ = parts->opaque;
    url->authority_ = std::move(parts->authority);
    url->rawUser_ = std::move(parts->user);
    url->rawPassword_ = std::move(parts->password);
    url->rawHost_ = std::move(parts->host);
    url->port_ = parts->port;
    url->rawPath_ = std::move(parts->path);
    url->query_ = std::move(parts->query);
    url->fragment_ = std::move(parts->fragment);
    return url;
}

URLPtr URL::fileURL(std::string_view path, bool isDirectory) {
    std::string absolute(path);
    if (absolute.empty() || absolute.front() != '/') {
        std::error_code ec;
        // The error_code overload reports failure without throwing; the directory is then empty
        // and the path is taken from "/".
        std::string cwd = std::filesystem::current_path(ec).string();
        absolute = cwd + (cwd.ends_with('/') ? "" : "/") + absolute;
    }
    // The path is escaped before it reaches create, which rejects a raw space or non-ASCII byte.
    // Text that is not valid UTF-8 gives nullptr.
    auto encoded = addingPercentEncoding(absolute, CharacterSet::urlPathAllowed());
    if (!encoded) return nullptr;
    if (isDirectory && !encoded->ends_with('/')) *encoded += '/';
    // The path starts with "/", so the authority is present but empty, and host() returns nullopt.
    return create(std::string("file://").append(*encoded));
}

URLPtr URL::absoluteURL() const {
    if (!base_) {
        // A URL without a base returns itself when a shared_ptr owns it; otherwise an equivalent
        // one is built from the absolute text.
        if (auto self = std::const_pointer_cast<Object>(weak_from_this().lock())) return std::static_pointer_cast<URL>(self);
    }
    return create(absolute_);
}

std::string URL::resourceSpecifier() const {
    if (!scheme_) return absolute_;
    return absolute_.substr(scheme_->size() + 1);
}

std::optional<std::string> URL::host() const {
    if (!rawHost_ || rawHost_->empty()) return std::nullopt;
    auto decoded = removingPercentEncoding(*rawHost_);
    // A host that does not decode is returned as written, while user and password give nullopt in
    // that case.
    return decoded ? decoded : rawHost_;
}

std::optional<std::string> URL::user() const { return decodeOptional(rawUser_); }
std::optional<std::string> URL::password() const { return decodeOptional(rawPassword_); }

std::optional<std::string> URL::percentEncodedPath() const {
    if (opaque_) return std::nullopt;
    return rawPath_;
}

std::optional<std::string> URL::path() const {
    if (opaque_) return std::nullopt;
    auto decoded = removingPercentEncoding(rawPath_);
    // One slash at most is removed, and the size test keeps the root: "/a/" becomes "/a", "/"
    // stays.
    if (decoded && decoded->size() > 1 && decoded->ends_with('/')) decoded->pop_back();
    return decoded;
}

std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> components;
    if (opaque_) return components;
    std::string_view raw = rawPath_;
    if (raw.starts_with('/')) components.emplace_back("/");
    while (!raw.empty()) {
        // Splitting comes before decoding, so an escaped slash stays inside its component:
        // "/a%2Fb/c" gives "/", "a/b" and "c". A single segment that does not decode empties the
        // whole result.
        auto slash = raw.find('/');
        std::string_view segment = raw.substr(0, slash);
        if (!segment.empty()) {
            auto decoded = removingPercentEncoding(segment);
            if (!decoded) return {};
            components.push_back(std::move(*decoded));
        }
        raw = slash == std::string_view::npos ? std::string_view() : raw.substr(slash + 1);
    }
    return components;
}

std::string URL::lastPathComponent() const {
    auto components = pathComponents();
    return components.empty() ? std::string() : components.back();
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    // A leading dot does not start an extension: ".profile" has none, while "a.tar.gz" has "gz".
    if (dot == std::string::npos || dot == 0 || last == "/") return {};
    return last.substr(dot + 1);
}

bool URL::isFileURL() const {
    if (!scheme_ || scheme_->size() != 4) return false;
    std::string lower;
    // The scheme keeps the case it was written in, so it is lowered before comparing.
    for (char c : *scheme_) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower == "file";
}

// Builds on the resolved parts, so the result has no base. The query is carried over; the fragment
// is dropped.
URLPtr URL::appendingPathComponent(std::string_view component, bool isDirectory) const {
    if (opaque_) return nullptr;
    auto encoded = addingPercentEncoding(component, CharacterSet::urlPathAllowed());
    if (!encoded) return nullptr;
    Parts t;
    t.scheme = scheme_;
    t.authority = authority_;
    t.path = rawPath_;
    if (!t.path.ends_with('/') && !(t.path.empty() && !t.authority)) t.path += '/';
    t.path += *encoded;
    if (isDirectory && !t.path.ends_with('/')) t.path += '/';
    t.query = query_;
    return create(compose(t));
}

std::string URL::description() const {
    if (!base_) return text_;
    return std::string(text_).append(" -- ").append(base_->description());
}

// Equality means the same text and equal bases all the way down. Two URLs with the same absolute
// text but different bases are unequal.
bool URL::isEqual(const Object& other) const {
    auto* url = dynamic_cast<const URL*>(&other);
    if (!url || url->text_ != text_) return false;
    if (!base_ || !url->base_) return !base_ && !url->base_;
    return base_->isEqual(*url->base_);
}

// Equal URLs have equal text, so hashing the text alone agrees with isEqual; URLs that differ only
// in their base share a hash.
std::size_t URL::hash() const { return std::hash<std::string>()(text_); }

std::optional<std::string> addingPercentEncoding(std::string_view text, const CharacterSet& allowed) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        std::int32_t start = i;
        UChar32 c;
        // Moves i past one whole character and sets c negative for malformed UTF-8.
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return std::nullopt;
        if (allowed.contains(static_cast<char32_t>(c))) {
            out.append(text.substr(start, i - start));
        } else {
            // Every byte of the character is escaped: "é" is C3 A9 and becomes "%C3%A9". The
            // unsigned byte keeps the table index from going negative.
            for (std::int32_t k = start; k < i; ++k) {
                auto byte = static_cast<unsigned char>(text[k]);
                out += '%';
                out += hex[byte >> 4];
                out += hex[byte & 15];
            }
        }
    }
    return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, which is "/".
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked on the whole result, since one character may be spread over several escapes.
    if (!isValidUTF8(out)) return std::nullopt;
    return out;
}

} // namespace platform
