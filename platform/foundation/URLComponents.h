#pragma once
// URLComponents: builds a URL from its parts, or takes one apart for editing.
// The plain accessors read and write decoded text (escaped for their
// component when written); the percentEncoded… ones work on the text as it
// stands in the URL and refuse text that could not stand there.
#include "platform/foundation/URL.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct URLQueryItem {
    std::string name;
    std::optional<std::string> value;  // nullopt: the item has no "="
    bool operator==(const URLQueryItem&) const = default;
};

class URLComponents {
public:
    URLComponents() = default;
    // nullopt when the text is not a URL.
    static std::optional<URLComponents> create(std::string_view text);
    // The parts of a URL (of its absolute form).
    static URLComponents fromURL(const URL& url);

    const std::optional<std::string>& scheme() const { return scheme_; }
    // false (and nothing changes) for a text that is not a scheme.
    bool setScheme(std::optional<std::string> scheme);

    std::optional<std::string> user() const;
    void setUser(const std::optional<std::string>& user);
    std::optional<std::string> password() const;
    void setPassword(const std::optional<std::string>& password);
    std::optional<std::string> host() const;
    void setHost(const std::optional<std::string>& host);
    const std::optional<int>& port() const { return port_; }
    // false for a negative port or one above 65535.
    bool setPort(std::optional<int> port);
    // Never nil: "" when there is no path.
    std::string path() const;
    void setPath(std::string_view path);
    std::optional<std::string> query() const;
    void setQuery(const std::optional<std::string>& query);
    std::optional<std::string> fragment() const;
    void setFragment(const std::optional<std::string>& fragment);

    const std::optional<std::string>& percentEncodedUser() const { return user_; }
    bool setPercentEncodedUser(std::optional<std::string> user);
    const std::optional<std::string>& percentEncodedPassword() const { return password_; }
    bool setPercentEncodedPassword(std::optional<std::string> password);
    const std::optional<std::string>& percentEncodedHost() const { return host_; }
    bool setPercentEncodedHost(std::optional<std::string> host);
    const std::string& percentEncodedPath() const { return path_; }
    bool setPercentEncodedPath(std::string path);
    const std::optional<std::string>& percentEncodedQuery() const { return query_; }
    bool setPercentEncodedQuery(std::optional<std::string> query);
    const std::optional<std::string>& percentEncodedFragment() const { return fragment_; }
    bool setPercentEncodedFragment(std::optional<std::string> fragment);

    // The query split at "&", each item at its first "=", decoded.
    std::optional<std::vector<URLQueryItem>> queryItems() const;
    // Names and values are escaped for a query, and "&", "=", "+" and "#" too,
    // so that they read back as the same items.
    void setQueryItems(const std::optional<std::vector<URLQueryItem>>& items);

    // The URL text; nullopt when the parts cannot form one (a relative path
    // behind a host, or a path starting with "//" without a host).
    std::optional<std::string> string() const;
    URLPtr url() const;

private:
    std::optional<std::string> scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::optional<std::string> host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace platform
