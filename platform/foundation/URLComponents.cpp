/*
 * Holds the parts of a URL for editing, in percent-encoded form. fromURL fills them from a parsed
 * URL; plain getters decode and plain setters encode, while the percent-encoded setters take text
 * as it is and refuse what does not fit. string() joins the parts, and url() parses that text
 * again, so the result obeys the same rules as any other URL.
 */
#include "platform/foundation/URLComponents.h"

#include "platform/foundation/Text.h"

#include <cctype>

namespace platform {

namespace {

// Falls back to the raw text when it does not decode, so nullopt means only that the part is
// absent.
std::optional<std::string> decoded(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    if (auto text = removingPercentEncoding(*raw)) return text;
    return raw;
}

// Text that is not valid UTF-8 also gives nullopt, so a setter given such text clears its field.
std::optional<std::string> encoded(const std::optional<std::string>& text, const CharacterSet& allowed) {
    if (!text) return std::nullopt;
    return addingPercentEncoding(*text, allowed);
}

// True when every character is allowed or part of a valid "%XX" escape.
bool isEncodedFor(std::string_view text, const CharacterSet& allowed) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return false;
            i += 2;
        } else if (c >= 128 || !allowed.contains(c)) {
            return false;
        }
    }
    return true;
}

// A refused value leaves the field as it was; nullopt passes and clears it.
bool setChecked(std::optional<std::string>& field, std::optional<std::string> value, const CharacterSet& allowed) {
    if (value && !isEncodedFor(*value, allowed)) return false;
    field = std::move(value);
    return true;
}

const CharacterSet& queryItemAllowed() {
    // These characters separate items or end the query, so inside a name or value they must be
    // escaped: "a&b" is written "a%26b" and reads back as one item. The set is built once and
    // never destroyed, so it stays usable during program exit.
    static const CharacterSet& set = *new CharacterSet(CharacterSet::urlQueryAllowed().subtracting(CharacterSet::fromCharacters("&=+#")));
    return set;
}

} // namespace

std::optional<URLComponents> URLComponents::create(std::string_view text) {
    auto url = URL::create(text);
    if (!url) return std::nullopt;
    return fromURL(*url);
}

URLComponents URLComponents::fromURL(const URL& url) {
    URLComponents c;
    // Re-read the absolute text so the encoded parts are kept as written.
    auto absolute = url.baseURL() ? URL::create(url.absoluteString()) : nullptr;
    // A URL without a base already describes its own absolute text and is read directly. The local
    // pointer keeps the re-read URL alive while u refers to it.
    const URL& u = absolute ? *absolute : url;
    c.scheme_ = u.scheme_;
    c.user_ = u.rawUser_;
    c.password_ = u.rawPassword_;
    if (u.rawHost_) {
        // Parsing ends a plain host at its first colon, so a colon here means an IPv6 literal
        // whose brackets were stripped. They are restored because string() writes the host as
        // stored.
        bool ipv6 = u.rawHost_->find(':') != std::string::npos;
        c.host_ = ipv6 ? std::string("[").append(*u.rawHost_).append("]") : *u.rawHost_;
    } else if (u.authority_) {
        c.host_ = std::string();
    }
    c.port_ = u.port_;
    c.path_ = u.rawPath_;
    c.query_ = u.query_;
    c.fragment_ = u.fragment_;
    // The parser leaves "?" in an opaque path, so it is split here: "mailto:a?b=c" gives path "a"
    // and query "b=c".
    if (u.opaque_ && c.path_.find('?') != std::string::npos) {
        auto q = c.path_.find('?');
        c.query_ = c.path_.substr(q + 1);
        c.path_.erase(q);
    }
    return c;
}

// Applies the parser's scheme rule: a letter, then letters, digits, "+", "-" or ".". A refused
// scheme leaves the old one; nullopt removes it.
bool URLComponents::setScheme(std::optional<std::string> scheme) {
    if (scheme) {
        if (scheme->empty() || !isASCIILetter(scheme->front())) return false;
        for (char ch : *scheme)
            if (!isASCIIAlphanumeric(ch) && ch != '+' && ch != '-' && ch != '.') return false;
    }
    scheme_ = std::move(scheme);
    return true;
}

std::optional<std::string> URLComponents::user() const { return decoded(user_); }
void URLComponents::setUser(const std::optional<std::string>& user) { user_ = encoded(user, CharacterSet::urlUserAllowed()); }
std::optional<std::string> URLComponents::password() const { return decoded(password_); }
void URLComponents::setPassword(const std::optional<std::string>& password) {
    password_ = encoded(password, CharacterSet::urlPasswordAllowed());
}
std::optional<std::string> URLComponents::host() const { return decoded(host_); }
void URLComponents::setHost(const std::optional<std::string>& host) { host_ = encoded(host, CharacterSet::urlHostAllowed()); }

bool URLComponents::setPort(std::optional<int> port) {
    if (port && (*port < 0 || *port > 65535)) return false;
    port_ = port;
    return true;
}

std::string URLComponents::path() const { return decoded(path_).value_or(path_); }
void URLComponents::setPath(std::string_view path) {
    // The path is not optional, so text that cannot be encoded leaves it empty.
    path_ = addingPercentEncoding(path, CharacterSet::urlPathAllowed()).value_or(std::string());
}
std::optional<std::string> URLComponents::query() const { return decoded(query_); }
void URLComponents::setQuery(const std::optional<std::string>& query) {
    query_ = encoded(query, CharacterSet::urlQueryAllowed());
}
std::optional<std::string> URLComponents::fragment() const { return decoded(fragment_); }
void URLComponents::setFragment(const std::optional<std::string>& fragment) {
    fragment_ = encoded(fragment, CharacterSet::urlFragmentAllowed());
}

bool URLComponents::setPercentEncodedUser(std::optional<std::string> user) {
    return setChecked(user_, std::move(user), CharacterSet::urlUserAllowed());
}
bool URLComponents::setPercentEncodedPassword(std::optional<std::string> password) {
    return setChecked(password_, std::move(password), CharacterSet::urlPasswordAllowed());
}
bool URLComponents::setPercentEncodedHost(std::optional<std::string> host) {
    return setChecked(host_, std::move(host), CharacterSet::urlHostAllowed());
}
bool URLComponents::setPercentEncodedPath(std::string path) {
    if (!isEncodedFor(path, CharacterSet::urlPathAllowed())) return false;
    path_ = std::move(path);
    return true;
}
bool URLComponents::setPercentEncodedQuery(std::optional<std::string> query) {
    return setChecked(query_, std::move(query), CharacterSet::urlQueryAllowed());
}
bool URLComponents::setPercentEncodedFragment(std::optional<std::string> fragment) {
    return setChecked(fragment_, std::move(fragment), CharacterSet::urlFragmentAllowed());
}

// No query gives nullopt, while an empty query gives an empty list.
std::optional<std::vector<URLQueryItem>> URLComponents::queryItems() const {
    if (!query_) return std::nullopt;
    std::vector<URLQueryItem> items;
    if (query_->empty()) return items;
    std::string_view rest = *query_;
    // Each pass takes the text up to the next "&". Empty pieces count, so "a&" gives "a" and an
    // item with an empty name.
    while (true) {
        auto amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        URLQueryItem item;
        // The first "=" separates name from value: "a=b=c" has the value "b=c". Without one the
        // item has no value, which differs from the empty value in "a=".
        auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // A name or value that does not decode is kept as written. A "+" is not turned into a
        // space.
        item.name = removingPercentEncoding(name).value_or(std::string(name));
        if (eq != std::string_view::npos) {
            std::string_view value = piece.substr(eq + 1);
            item.value = removingPercentEncoding(value).value_or(std::string(value));
        }
        items.push_back(std::move(item));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return items;
}

// nullopt removes the query, while an empty list leaves an empty one, which string() writes as a
// bare "?".
void URLComponents::setQueryItems(const std::optional<std::vector<URLQueryItem>>& items) {
    if (!items) {
        query_.reset();
        return;
    }
    std::string query;
    for (std::size_t i = 0; i < items->size(); ++i) {
        const auto& item = (*items)[i];
        if (i > 0) query += '&';
        query += addingPercentEncoding(item.name, queryItemAllowed()).value_or(std::string());
        if (item.value) query.append("=").append(addingPercentEncoding(*item.value, queryItemAllowed()).value_or(std::string()));
    }
    query_ = std::move(query);
}

std::optional<std::string> URLComponents::string() const {
    std::string out;
    if (scheme_) out += *scheme_ + ":";
    bool hasAuthority = user_ || password_ || host_ || port_;
    if (hasAuthority) {
        out += "//";
        if (user_ || password_) {
            out += user_.value_or("");
            if (password_) out.append(":").append(*password_);
            out += "@";
        }
        out += host_.value_or("");
        if (port_) out.append(":").append(std::to_string(*port_));
        // Host "h" with path "a" would join into "//ha" and read back as another host, so there is
        // no text for it.
        if (!path_.empty() && path_.front() != '/') return std::nullopt;
    } else if (path_.starts_with("//")) {
        // Without an authority, a path such as "//x" would be read back as host "x".
        return std::nullopt;
    }
    out += path_;
    if (query_) out.append("?").append(*query_);
    if (fragment_) out.append("#").append(*fragment_);
    return out;
}

URLPtr URLComponents::url() const {
    auto text = string();
    // Gives nullptr when the parts cannot be joined or when the joined text does not parse.
    return text ? URL::create(*text) : nullptr;
}

} // namespace platform
