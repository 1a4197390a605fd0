// URL parsing and regular-expression search of the platform layer, each
// against a library doing the same job in the same run (libcurl's URL parser;
// one ICU regular expression reused without the per-search clone that makes
// ours safe to share between threads). The ratios are printed after the report.
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/URL.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <memory>
#include <string>
#include <unicode/uregex.h>
#include <unicode/utext.h>

namespace {

// Times two jobs on one constant URL, splitting it and searching it, each in a pair of loops that
// differ only in the library used. The parsing loops go from the raw string to host and query in
// every round, while the search loops compile the pattern once, before timing starts. The main
// function then pairs the loops by their registered names.
const char* kURL =
    "https://ads.example.com:8443/zmsg/ad/load?name=loaded&ad_id=1234567890&qdata=abc%20def%2Bghi&width=320;height=50"
    "&session=S0m3S3ssi0n&extra=%E2%82%AC%20value&flag=1&empty=&adurl=https%3A%2F%2Fexample.org%2Flanding#frag";
// Matches from the separator before adurl to the end of the line, so a search of kURL passes over
// the earlier parameters first and the match takes in #frag too.
const char* kPattern = "[&?]adurl=.*";

void BM_URLParse(benchmark::State& state) {
    for (auto _ : state) {
        auto url = platform::URL::create(kURL);
        benchmark::DoNotOptimize(url->host());
        benchmark::DoNotOptimize(url->query());
    }
}
BENCHMARK(BM_URLParse);

void BM_URLParseBaseline(benchmark::State& state) {
    for (auto _ : state) {
        CURLU* url = curl_url();
        curl_url_set(url, CURLUPART_URL, kURL, 0);
        char* host = nullptr;
        char* query = nullptr;
        curl_url_get(url, CURLUPART_HOST, &host, 0);
        curl_url_get(url, CURLUPART_QUERY, &query, 0);
        benchmark::DoNotOptimize(host);
        benchmark::DoNotOptimize(query);
        // The strings from curl_url_get belong to the caller, so they are freed in every round;
        // null, left when a part is not returned, is accepted.
        curl_free(host);
        curl_free(query);
        curl_url_cleanup(url);
    }
}
BENCHMARK(BM_URLParseBaseline);

void BM_RegexFirstMatch(benchmark::State& state) {
    auto regex = platform::RegularExpression::create(kPattern);
    for (auto _ : state) benchmark::DoNotOptimize(regex->firstMatch(kURL));
}
BENCHMARK(BM_RegexFirstMatch);

void BM_RegexFirstMatchBaseline(benchmark::State& state) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // ICU takes UTF-16; widening char by char is enough because the pattern is plain ASCII.
    std::u16string pattern(kPattern, kPattern + std::char_traits<char>::length(kPattern));
    URegularExpression* regex =
        uregex_open(reinterpret_cast<const UChar*>(pattern.data()), -1, 0, &parseError, &status);
    const std::string text = kURL;
    for (auto _ : state) {
        UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        // Setting the text also resets the regex, so findNext starts again from the beginning
        // instead of continuing after the last round's match.
        uregex_setUText(regex, utext, &status);
        bool found = uregex_findNext(regex, &status);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(uregex_start64(regex, 0, &status));
        utext_close(utext);
    }
    uregex_close(regex);
}
BENCHMARK(BM_RegexFirstMatchBaseline);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {
        {"URL parse", "BM_URLParse", "BM_URLParseBaseline"},
        {"regex first match", "BM_RegexFirstMatch", "BM_RegexFirstMatchBaseline"},
    });
}
