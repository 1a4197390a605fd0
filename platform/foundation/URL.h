#pragma once
// URL: an immutable, parsed URL reference, optionally relative to a base URL.
// Parsing is strict: text with characters that may not appear in a URL
// (spaces, non-ASCII, quotes, braces …), a broken "%" escape, a second "#",
// a non-numeric port or brackets outside the host gives no URL. Components
// keep the case they were written in.
#include "platform/foundation/CharacterSet.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URL;
using URLPtr = std::shared_ptr<URL>;

class URL : public Object {
public:
    // A URL from text, resolved against `base` when the text has no scheme;
    // nullptr when the text is not a URL. An empty text is a valid, empty URL.
    static URLPtr create(std::string_view text, URLPtr base = nullptr);
    // A "file" URL for a local path; a relative path is taken from the
    // current directory. A directory URL ends in "/".
    static URLPtr fileURL(std::string_view path, bool isDirectory = false);

    // The text the URL was made from, and its base (nullptr when absolute).
    const std::string& relativeString() const { return text_; }
    const URLPtr& baseURL() const { return base_; }
    // The text of the URL resolved against its base.
    const std::string& absoluteString() const { return absolute_; }
    // This URL without a base.
    URLPtr absoluteURL() const;

    // Components of the resolved URL; nullopt where the URL has none.
    const std::optional<std::string>& scheme() const { return scheme_; }
    // Everything after "scheme:" (including query and fragment); the whole text when there is no scheme.
    std::string resourceSpecifier() const;
    // Percent-decoded host, without the brackets of an IPv6 literal. An empty host is nullopt.
    std::optional<std::string> host() const;
    std::optional<int> port() const { return port_; }
    // Percent-decoded user and password.
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Percent-decoded path without a trailing "/" (except the root). nullopt
    // for URLs of the form "scheme:text" (no "/" after the colon) and when
    // the path does not decode to UTF-8.
    std::optional<std::string> path() const;
    // The path as written, still percent-encoded.
    std::optional<std::string> percentEncodedPath() const;
    // "/" for an absolute path, then each non-empty segment, decoded.
    std::vector<std::string> pathComponents() const;
    // The last path component, "" when there is none.
    std::string lastPathComponent() const;
    // The text after the last "." of the last path component, "" when none.
    std::string pathExtension() const;
    // The query (after "?", before "#") and fragment (after "#"), still percent-encoded.
    // The query is nullopt for URLs of the form "scheme:text".
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool isFileURL() const;
    // For directory-building: this URL with one path component added (escaped
    // for a path; a "/" is added first when the path does not end in one).
    URLPtr appendingPathComponent(std::string_view component, bool isDirectory = false) const;

    std::string description() const override;
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;

    // Use create(): the constructor only records already-parsed parts.
    URL() = default;

private:
    friend class URLComponents;

    std::string text_;
    URLPtr base_;
    std::string absolute_;
    // Parts of the absolute text.
    std::optional<std::string> scheme_;
    bool opaque_ = false;  // "scheme:" not followed by "/"
    std::optional<std::string> authority_;
    std::optional<std::string> rawUser_;
    std::optional<std::string> rawPassword_;
    std::optional<std::string> rawHost_;
    std::optional<int> port_;
    std::string rawPath_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Percent-encodes every UTF-8 byte of a character not in `allowed` ("%2F");
// nullopt when the text is not valid UTF-8.
std::optional<std::string> addingPercentEncoding(std::string_view text, const CharacterSet& allowed);
// Decodes every "%XX"; nullopt for a broken escape or a result that is not UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);

} // namespace platform
