#pragma once
// Helpers the fuzz targets share: random values of the shapes outside input
// takes (JSON types, header blocks), a URL protocol that keeps every load of
// the process off the network, the one ad view the targets that need a page
// reuse, and a short turn of the main run loop. Main thread only (libFuzzer
// calls the targets on the thread that started the process).
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLProtocol.h"
#include "sdk/render/DVAAdView.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzsupport {

// Answers every request with a failure at once, so nothing a target triggers
// (pings, downloads, sub-resources) leaves the machine.
class OfflineProtocol : public platform::URLProtocol {
public:
    using URLProtocol::URLProtocol;
    static bool canInitWithRequest(const platform::URLRequest&) { return true; }
    void startLoading() override {
        if (auto receiver = client())
            receiver->URLProtocolDidFailWithError(
                *this, platform::Error::withDescription("KestraneFuzz", 1, "The fuzz targets load nothing."));
    }
    void stopLoading() override {}
};

inline void keepOffline() {
    static const bool registered = platform::URLProtocol::registerClass<OfflineProtocol>();
    (void)registered;
}

// A number as outside input gives it, the awkward ones included.
inline platform::Value randomNumber(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 6)) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return input.ConsumeBool() ? std::numeric_limits<double>::infinity()
                                       : -std::numeric_limits<double>::infinity();
    case 2: return input.ConsumeIntegral<std::int64_t>();
    case 3: return input.ConsumeFloatingPoint<double>();
    default: return input.ConsumeIntegralInRange<std::int64_t>(-2, 1200);
    }
}

// A string: one of the given words (names a handler knows) or random text.
inline std::string randomWord(FuzzedDataProvider& input, const std::vector<std::string>& words) {
    if (!words.empty() && input.ConsumeBool()) return words[input.ConsumeIntegralInRange<std::size_t>(0, words.size() - 1)];
    return input.ConsumeRandomLengthString(64);
}

// A JSON-typed value whose strings lean towards `words`.
inline platform::Value randomValue(FuzzedDataProvider& input, const std::vector<std::string>& words, int depth = 0) {
    switch (input.ConsumeIntegralInRange(0, depth >= 3 ? 4 : 6)) {
    case 0: return platform::Value();
    case 1: return input.ConsumeBool();
    case 2: return randomNumber(input);
    case 3:
    case 4: return randomWord(input, words);
    case 5: {
        platform::Array array;
        for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count)
            array.push_back(randomValue(input, words, depth + 1));
        return array;
    }
    default: {
        platform::Dictionary dictionary;
        for (int count = input.ConsumeIntegralInRange(0, 4); count > 0; --count)
            dictionary.set(randomWord(input, words), randomValue(input, words, depth + 1));
        return dictionary;
    }
    }
}

// Arguments of one message: keys from `keys` (or random), values of any JSON type.
inline platform::Dictionary randomArguments(FuzzedDataProvider& input, const std::vector<std::string>& keys,
                                            const std::vector<std::string>& words) {
    platform::Dictionary arguments;
    for (int count = input.ConsumeIntegralInRange(0, 8); count > 0 && input.remaining_bytes() > 0; --count)
        arguments.set(randomWord(input, keys), randomValue(input, words));
    return arguments;
}

// "Name: value" lines (CR LF or LF) as the header fields of a response.
inline platform::Dictionary headerFields(std::string_view block) {
    platform::Dictionary headers;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            headers.set(std::string(line.substr(0, colon)), std::string(value));
        }
        if (end == std::string_view::npos) break;
        block.remove_prefix(end + 1);
    }
    return headers;
}

// Handles what is ready on the main run loop (queued blocks, timers, the web engine's events) without waiting.
inline void turnMainLoop(int passes = 2) {
    for (int pass = 0; pass < passes; ++pass) platform::RunLoop::main().runOnce(platform::kDefaultRunLoopMode, 0);
}

// The ad view the page-message targets share, made once; nullptr without a display.
inline std::shared_ptr<DVAAdView> sharedAdView() {
    static const std::shared_ptr<DVAAdView> adView = [] {
        keepOffline();
        return DVAAdView::create({{0, 0}, {320, 50}});
    }();
    return adView;
}

} // namespace fuzzsupport
