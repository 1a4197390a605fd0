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

void eraseAll(std::string& text, std::string_view piece) {
    if (piece.empty()) return;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}
} // namespace

std::uint64_t DVAStoppedCreatives::fingerprint(const DVAAd& ad) {
    std::string html = ad.adHTML().value_or("");
    if (const auto& url = ad.adURL(); url && url->query()) {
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
    }
    return std::hash<std::string>{}(html);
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
