/*
 * Derives what a response reports about its resource from its URL and header fields.
 * HTTPURLResponse::create does the parsing up front: Content-Type gives the MIME type and charset,
 * Content-Length the expected size, and the constructor only stores the results. File names are
 * worked out on demand, from Content-Disposition when it yields one and otherwise from the URL,
 * and both ways end in safeFilename. Malformed headers are not reported as errors; the value
 * concerned falls back to a default.
 */
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLResponse.h"

#include "platform/foundation/Text.h"

#include <charconv>
#include <cstdio>
#include <map>

namespace platform {

namespace {

// Header parameters are separated by spaces and tabs only.
std::string trim(std::string_view text) { return std::string(trimmingBytes(text, " \t")); }

// Splits "type/subtype; charset=x" into the lower-cased type and the charset parameter.
void parseContentType(const std::optional<std::string>& header, std::string& mimeType,
                      std::optional<std::string>& charset) {
    // Both outputs stay as the caller set them, and create then supplies its default type.
    if (!header) return;
    std::string_view text(*header);
    auto semicolon = text.find(';');
    // Without a semicolon the count is npos, and substr takes the whole text.
    mimeType = asciiLowercased(trim(text.substr(0, semicolon)));
    // Each round cuts off the text up to the last semicolon found and looks at one parameter. For
    // "Text/HTML; charset=\"UTF-8\"" the type is "text/html", and the single round yields "utf-8".
    while (semicolon != std::string_view::npos) {
        text = text.substr(semicolon + 1);
        semicolon = text.find(';');
        std::string param = trim(text.substr(0, semicolon));
        auto eq = param.find('=');
        // The semicolon has already been moved on, so continue goes to the next parameter or ends
        // the loop.
        if (eq == std::string::npos || asciiLowercased(trim(std::string_view(param).substr(0, eq))) != "charset") continue;
        std::string value = trim(std::string_view(param).substr(eq + 1));
        // The length check keeps a lone quote mark from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // An empty value does not clear a charset found earlier; of several non-empty ones the
        // last wins.
        if (!value.empty()) charset = asciiLowercased(value);
    }
}

// The file name parameter of a Content-Disposition value ("filename*" preferred).
std::optional<std::string> dispositionFilename(const std::string& header) {
    // Kept apart because the two parameters can come in either order, and the choice is made only
    // after all have been read.
    std::optional<std::string> plain, extended;
    std::string_view text(header);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto next = text.find(';', pos);
        std::string param = trim(text.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        // One past the end stops the loop. A value that ends in ";" sets pos to the size instead,
        // which gives one more, empty parameter that is skipped for want of "=".
        pos = next == std::string_view::npos ? text.size() + 1 : next + 1;
        auto eq = param.find('=');
        if (eq == std::string::npos) continue;
        std::string key = asciiLowercased(trim(std::string_view(param).substr(0, eq)));
        std::string value = trim(std::string_view(param).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key == "filename") plain = value;
        if (key == "filename*") {
            // The part up to the two quote marks is dropped and the rest is percent-decoded:
            // "UTF-8''my%20file.txt" gives "my file.txt". Without the marks the whole value is
            // decoded.
            auto quote = value.find("''");
            std::string encoded = quote == std::string::npos ? value : value.substr(quote + 2);
            // If decoding fails, extended stays unset and the plain name can still be used.
            if (auto decoded = removingPercentEncoding(encoded)) extended = *decoded;
        }
    }
    return extended ? extended : plain;
}

// The map is built once, on the first call, and is read-only afterwards, so look-ups need no lock.
const std::map<int, const char*>& statusTexts() {
    // Never destroyed: responses are described on any thread until exit.
    static const std::map<int, const char*>& texts = *new std::map<int, const char*>{
        {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"}, {202, "accepted"},
        {203, "non-authoritative information"}, {204, "no content"}, {205, "reset content"},
        {206, "partial content"}, {300, "multiple choices"}, {301, "moved permanently"}, {302, "found"},
        {303, "see other"}, {304, "not modified"}, {305, "needs proxy"}, {307, "temporarily redirected"},
        {308, "permanently redirected"}, {400, "bad request"}, {401, "unauthorized"}, {402, "payment required"},
        {403, "forbidden"}, {404, "not found"}, {405, "method not allowed"}, {406, "unacceptable"},
        {407, "proxy authentication required"}, {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"},
        {411, "length required"}, {412, "precondition failed"}, {413, "request too large"},
        {414, "requested URL too long"}, {415, "unsupported media type"}, {416, "requested range not satisfiable"},
        {417, "expectation failed"}, {429, "too many requests"}, {500, "internal server error"},
        {501, "unimplemented"}, {502, "bad gateway"}, {503, "service unavailable"}, {504, "gateway timed out"},
        {505, "unsupported version"}};
    return texts;
}

} // namespace

URLResponse::URLResponse(URLPtr url, std::string MIMEType, std::int64_t expectedContentLength,
                         std::optional<std::string> textEncodingName)
    : url_(std::move(url)), mimeType_(std::move(MIMEType)), expectedContentLength_(expectedContentLength),
      textEncodingName_(std::move(textEncodingName)) {}

// The steps build on each other: first everything up to the last slash or backslash goes, then
// control characters and colons, then outer blanks, then leading dots. "../../.profile" becomes
// ".profile" and then "profile".
std::string URLResponse::safeFilename(std::string_view name) {
    auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    std::string result;
    for (char c : name) {
        // Where char is signed, bytes of 0x80 and above are negative and would pass for control
        // characters; the cast keeps the bytes of UTF-8 text.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == ':') continue;
        result += c;
    }
    result = trim(result);
    while (!result.empty() && result.front() == '.') result.erase(result.begin());  // no hidden or dot names
    // Reached by names such as "..", "docs/" or blanks alone, of which the steps above leave
    // nothing.
    if (result.empty()) return "Unknown";
    if (result.size() > 255) result.resize(255);
    return result;
}

std::string URLResponse::filenameFromURL() const {
    if (!url_) return "Unknown";
    std::string last = url_->lastPathComponent();
    // A URL without a file part is named after its host; with no host either, the empty text
    // becomes "Unknown" in safeFilename.
    if (last.empty() || last == "/") return safeFilename(url_->host().value_or(""));
    return safeFilename(last);
}

std::string URLResponse::suggestedFilename() const { return filenameFromURL(); }

std::string URLResponse::description() const {
    return "<URLResponse: " + (url_ ? url_->absoluteString() : std::string("(null)")) + ">";
}

std::shared_ptr<HTTPURLResponse> HTTPURLResponse::create(URLPtr url, int statusCode, std::string HTTPVersion,
                                                         HTTPHeaderFields headerFields) {
    std::string mimeType;
    std::optional<std::string> charset;
    parseContentType(headerFields.value("Content-Type"), mimeType, charset);
    // Covers a missing Content-Type as well as one with nothing before its first semicolon.
    if (mimeType.empty()) mimeType = "application/octet-stream";
    // Stays -1, the mark for an unknown length, unless the whole header value parses.
    std::int64_t length = -1;
    if (auto text = headerFields.value("Content-Length")) {
        std::string value = trim(*text);
        std::int64_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        // All three tests are needed: ec catches empty, non-numeric and overflowing text, the end
        // check catches trailing characters as in "12, 12", and the last rejects "-5", which
        // from_chars accepts.
        if (ec == std::errc() && end == value.data() + value.size() && parsed >= 0) length = parsed;
    }
    // The header fields are moved only here, after the type and the length have been read from
    // them.
    return std::make_shared<HTTPURLResponse>(std::move(url), statusCode, std::move(HTTPVersion),
                                             std::move(headerFields), std::move(mimeType), length, std::move(charset));
}

HTTPURLResponse::HTTPURLResponse(URLPtr url, int statusCode, std::string HTTPVersion, HTTPHeaderFields headerFields,
                                 std::string MIMEType, std::int64_t expectedLength,
                                 std::optional<std::string> encoding)
    : URLResponse(std::move(url), std::move(MIMEType), expectedLength, std::move(encoding)), statusCode_(statusCode),
      httpVersion_(std::move(HTTPVersion)), headers_(std::move(headerFields)) {}

std::string HTTPURLResponse::suggestedFilename() const {
    // A Content-Disposition without a file name, such as a bare "attachment", falls through to the
    // URL's name.
    if (auto disposition = headers_.value("Content-Disposition"))
        if (auto name = dispositionFilename(*disposition)) return safeFilename(*name);
    return filenameFromURL();
}

std::string HTTPURLResponse::localizedStringForStatusCode(int statusCode) {
    auto it = statusTexts().find(statusCode);
    if (it != statusTexts().end()) return it->second;
    // Codes missing from the table get the phrase of their class: 418 gives "client error" and 299
    // gives "success".
    if (statusCode >= 100 && statusCode < 200) return "informational";
    if (statusCode >= 200 && statusCode < 300) return "success";
    if (statusCode >= 300 && statusCode < 400) return "redirected";
    if (statusCode >= 400 && statusCode < 500) return "client error";
    return "server error";
}

std::string HTTPURLResponse::description() const {
    return "<HTTPURLResponse: " + std::to_string(statusCode_) + " " +
           (URL() ? URL()->absoluteString() : std::string("(null)")) + ">";
}

} // namespace platform
