#pragma once
// URL and query utilities: the two query parsers, parameter escaping and
// appending (an "adurl" redirect parameter stays last), the canonical form
// of a URL, comparisons, URL lists and pattern matching. All are pure
// functions of their arguments and may run on any thread. A null URL gives
// an empty or null result.
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// --- URL ---

// Every key=value pair of the query (split at "&" and ";"), percent-decoded,
// the last pair of a key winning. Pieces without exactly one "=" or with a
// broken escape are dropped; "+" stays "+". URLs whose query the URL class
// does not return ("mailto:", "sms:") are read from the text after the first
// "?" of the resource specifier. Keys are lower-cased on request.
platform::Dictionary dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(const platform::URLPtr& url,
                                                                                 bool lowercaseKeys);
// All decoded values of `key` in query order. Only the URL's own query is
// read, split at "&" only (";" belongs to a value), and keys are compared
// as written (still encoded, case-sensitive). nullopt when nothing matches.
std::optional<std::vector<std::string>> dva_parameterValuesForKey(const platform::URLPtr& url, std::string_view key);
std::optional<std::string> dva_parameterValueForKey(const platform::URLPtr& url, std::string_view key);
// The URL with the parameters appended in the dictionary's order: keys as
// they are, values (their description) escaped, a bare key for an empty
// value; an "adurl=" parameter of the URL is moved behind them. The URL
// itself for an empty dictionary; nullptr when the result is no URL.
platform::URLPtr dva_URLByAppendingQueryParameters(const platform::URLPtr& url, const platform::Dictionary& parameters);
// The second and third names of the path joined by "/"; nullopt with fewer than three names.
std::optional<std::string> dva_impressionTicket(const platform::URLPtr& url);
std::string dva_absoluteStringWithoutFragmentComponent(const platform::URLPtr& url);
bool dva_isHostEqualToStringCaseSensitive(const platform::URLPtr& url, std::string_view host, bool caseSensitive);
bool dva_isSchemeEqualToStringCaseSensitive(const platform::URLPtr& url, std::string_view scheme, bool caseSensitive);
// Whether the URL is a web address: its scheme is "http" or "https", in any case.
bool dva_isWebURL(const platform::URLPtr& url);
// A web address (as above) that also names a host.
bool dva_isWebURLWithHost(const platform::URLPtr& url);
// The key under which caches file a URL: no fragment, ":80" after every
// occurrence of the host when no port is given, no trailing "/".
platform::URLPtr dva_canonicalURL(const platform::URLPtr& url);

// --- strings ---

// Percent-encodes the UTF-8 text, leaving only ASCII letters, digits and
// "-._~" as they are ("%" too is escaped, so escaping twice escapes twice).
std::string dva_stringByEscapingAsURLParameter(std::string_view text);
// The text without one trailing "/".
std::string dva_stripTrailingSlash(std::string_view text);
// The ad servers' address without a trailing "/": the deployment's setting,
// else the built-in one. Pages, reports and scripts of the ad side hang off it.
std::string dva_adsBaseURLString();
// Equal once each has lost one trailing "/".
bool dva_isEquivalentToURLString(std::string_view text, std::string_view other);

// --- free functions ---

// Whether any pattern (compiled case-insensitively; those that do not compile
// are skipped) matches anywhere in the URL's absolute string.
bool DVAURLMatchesAnyPattern(const platform::URLPtr& url, const std::vector<std::string>& patterns);
// The strings that form URLs; nullopt when none does.
std::optional<std::vector<platform::URLPtr>> DVAURLsFromStrings(const std::vector<std::string>& strings);
// The absolute strings of the URLs; nullopt when there are none.
std::optional<std::vector<std::string>> DVAStringsFromURLs(const std::vector<platform::URLPtr>& urls);
// The URLs of a text split at blanks (spaces, tabs and other space
// separators, not line breaks); nullopt when none.
std::optional<std::vector<platform::URLPtr>> DVAURLsFromWhitespaceSeparatedString(std::string_view text);
// The compiled pattern, or nullptr when it does not compile.
std::shared_ptr<platform::RegularExpression> DVARegularExpressionWithPattern(std::string_view pattern);
