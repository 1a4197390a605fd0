#include "sdk/request/DVAStoppedCreatives.h"

#include "platform/foundation/URL.h"
#include "sdk/ad/DVAAd.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>

namespace {
// Shorter values alone (sizes, flags, counts) would take pieces of the markup
// with them: those go only with their names ("request_id=3").
constexpr std::size_t kShortestIdentifier = 8;
// What a number or a query value left out counts as.
constexpr char kLeftOut = '#';

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void eraseAll(std::string& text, std::string_view piece) {
    if (piece.empty()) return;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// The markup without the ad request's own query items and their longer values.
std::string withoutRequestItems(const DVAAd& ad) {
    std::string html = ad.adHTML().value_or("");
    const auto& url = ad.adURL();
    if (!url || !url->query()) return html;
    std::string_view query = *url->query();
    while (!query.empty()) {
        const std::size_t end = std::min(query.find('&'), query.size());
        const std::string_view item = query.substr(0, end);
        query.remove_prefix(std::min(end + 1, query.size()));
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos) continue;
        eraseAll(html, item);
        const std::string_view value = item.substr(equals + 1);
        if (value.size() < kShortestIdentifier) continue;
        eraseAll(html, value);
        if (auto decoded = platform::removingPercentEncoding(value)) eraseAll(html, *decoded);
    }
    return html;
}

// A query value that changes from one serving to the next: a token of
// letters and digits (and "-_.~") long enough to be an identifier.
bool isToken(std::string_view value) {
    if (value.size() < kDVAStoppedCreativeTokenLength) return false;
    bool digit = false, letter = false;
    for (char c : value) {
        if (isDigit(c)) digit = true;
        else if (isLetter(c)) letter = true;
        else if (c != '-' && c != '_' && c != '.' && c != '~') return false;
    }
    return digit && letter;
}

bool endsQuery(char c) {
    static constexpr std::string_view kEnds = "\"'<>#\\()` \t\r\n\f";
    return kEnds.find(c) != std::string_view::npos;
}

// Each query in the markup with its token values left out.
std::string withoutQueryTokens(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    std::size_t at = 0;
    while (at < html.size()) {
        const std::size_t question = html.find('?', at);
        if (question == std::string_view::npos) break;
        out.append(html.substr(at, question + 1 - at));
        std::size_t end = question + 1;
        while (end < html.size() && !endsQuery(html[end])) ++end;
        // Items split at "&" and ";" (an HTML "&amp;" splits as "&" and "amp;").
        for (std::size_t item = question + 1; item < end;) {
            std::size_t next = item;
            while (next < end && html[next] != '&' && html[next] != ';') ++next;
            const std::string_view piece = html.substr(item, next - item);
            const std::size_t equals = piece.find('=');
            if (equals != std::string_view::npos && isToken(piece.substr(equals + 1)))
                out.append(piece.substr(0, equals + 1)).push_back(kLeftOut);
            else
                out.append(piece);
            if (next < end) out.push_back(html[next]);
            item = next + 1;
        }
        at = end;
    }
    if (at < html.size()) out.append(html.substr(at));
    return out;
}

// Each run of kDVAStoppedCreativeNumberDigits digits or more as one kLeftOut.
std::string withoutLongNumbers(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    for (std::size_t at = 0; at < html.size();) {
        std::size_t end = at;
        while (end < html.size() && isDigit(html[end])) ++end;
        if (end == at) {
            out.push_back(html[at++]);
            continue;
        }
        if (end - at >= kDVAStoppedCreativeNumberDigits) out.push_back(kLeftOut);
        else out.append(html.substr(at, end - at));
        at = end;
    }
    return out;
}
} // namespace

std::uint64_t DVAStoppedCreatives::fingerprint(const DVAAd& ad) {
    return std::hash<std::string>{}(withoutLongNumbers(withoutQueryTokens(withoutRequestItems(ad))));
}

void DVAStoppedCreatives::add(const DVAAd& ad) {
    const std::uint64_t print = fingerprint(ad);
    std::erase(fingerprints_, print);
    fingerprints_.push_back(print);
    if (fingerprints_.size() > kDVAMaxStoppedCreatives) fingerprints_.pop_front();
}

bool DVAStoppedCreatives::contains(const DVAAd& ad) const {
    return std::ranges::find(fingerprints_, fingerprint(ad)) != fingerprints_.end();
}
