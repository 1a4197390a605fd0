/*
 * Runs single HTTP requests through libcurl for the tests, and takes apart the message URLs and
 * JSON they check. During perform, libcurl hands the answer piece by piece to the two append
 * functions, which write straight into the result being built. parseMessage splits a URL first and
 * decodes its parts afterwards with percentDecode. A failed transfer comes back as error text in
 * the result, and a URL without the expected shape as an empty message.
 */
#include "TestHTTP.h"

#include "platform/foundation/JSON.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace adserver::testing {

namespace {

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    // libcurl takes any count other than the one it passed as a write error and aborts the
    // transfer.
    return size * count;
}

size_t appendHeader(char* data, size_t size, size_t count, void* target) {
    std::string line(data, size * count);
    // The status line and the closing blank line have no colon and are skipped. Only the first
    // colon splits, so a value such as a URL keeps its own.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // For a blank value the search gives npos, and npos + 1 is 0, so everything is erased. A
        // repeated header keeps its last value.
        value.erase(value.find_last_not_of("\r\n \t") + 1);
        (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
    }
    return size * count;
}

} // namespace

HTTPResult perform(const HTTPRequest& request) {
    HTTPResult result;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, appendHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
    if (request.method == "HEAD") curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        // libcurl does not copy these bytes, so request.body must live until the transfer ends.
        // The explicit size lets a body contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    if (!request.trustedCertificateFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.trustedCertificateFile.c_str());
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    else result.error = curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        // A "%" without two hex digits after it is kept as it stands: "%41" gives "A", "%4" stays
        // "%4".
        if (text[index] == '%' && index + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[index + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[index + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(index + 1, 2), nullptr, 16));
            index += 2;
        } else {
            out += text[index];
        }
    }
    return out;
}

Message parseMessage(const std::string& url) {
    Message message;
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return message;
    auto slash = url.find('/', scheme + 3);
    if (slash == std::string::npos) return message;
    auto question = url.find('?', slash);
    message.name = percentDecode(url.substr(slash + 1, question == std::string::npos ? std::string::npos : question - slash - 1));
    if (question == std::string::npos) return message;
    std::string query = url.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        auto end = query.find_first_of("&;", start);
        std::string piece = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto equals = piece.find('=');
        // Decoding after the split keeps an encoded "&" or "=" inside its value. Pieces without
        // "=" are dropped, and a repeated name keeps its last value.
        if (equals != std::string::npos) message.parameters[percentDecode(piece.substr(0, equals))] = percentDecode(piece.substr(equals + 1));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return message;
}

platform::Value parseJSON(const std::string& text) {
    std::optional<platform::Value> value = platform::jsonParse(text);
    // Bad JSON marks the test as failed but lets it go on with a default value.
    EXPECT_TRUE(value) << text;
    return value.value_or(platform::Value());
}

} // namespace adserver::testing
