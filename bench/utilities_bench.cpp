// Query parsing and keyword-template expansion of the SDK's URL and template
// utilities, each against a straightforward standard-library version doing
// the same job in the same run; the ratios are printed after the report.
#include "sdk/foundation/DVAReplaceContentAdditions.h"
#include "sdk/foundation/DVAURLUtilities.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace {

// Compares the SDK's query parser and keyword expander with the naive functions below, which use
// only standard strings and maps. The query side splits the URL's parameters and percent-decodes
// them into a dictionary; the template side replaces keywords quoted by @ signs with values from
// templateValues(). Inputs are prepared before the loops, except the template text, which the
// SDK's loop copies anew in each round.
const char* kURL =
    "https://ads.example.com/zmsg/ad/load?name=loaded&ad_id=1234567890&qdata=abc%20def%2Bghi&width=320;height=50"
    "&session=S0m3S3ssi0n&extra=%E2%82%AC%20value&flag=1&empty=&adurl=https%3A%2F%2Fexample.org%2Flanding";

// Besides known keywords this holds a doubled @@ and the keyword zw_missing, which has no value,
// so the literal and unknown cases are timed as well.
const char* kTemplate =
    "https://tracking.example.com/ping?loc=@zw_adlocid@&q=@zw_qdata@&s=@zw_sessid@&aec=@zw_aec@"
    "&mail=someone@@example.com&unknown=@zw_missing@&t=@timestamp@";

// The values mix strings and numbers, and q@data contains the quoting character itself.
platform::Dictionary templateValues() {
    return {{"zw_adlocid", "loc-17"}, {"zw_qdata", "q@data"}, {"zw_sessid", "sess-99"}, {"zw_aec", 3},
            {"timestamp", 1767225600}};
}

// --- straightforward versions -------------------------------------------------

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes percent escapes and leaves a plus sign as it is. Returns false on a cut-off or non-hex
// escape, and out may then hold a partial result that the caller must ignore.
bool naiveDecode(const std::string& in, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out += in[i];
            continue;
        }
        if (i + 2 >= in.size()) return false;
        int high = hexValue(in[i + 1]), low = hexValue(in[i + 2]);
        if (high < 0 || low < 0) return false;
        // For %2B the digits are 2 and 11, giving 2 * 16 + 11 = 43, the plus sign.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

std::map<std::string, std::string> naiveQueryDictionary(const std::string& url) {
    std::map<std::string, std::string> result;
    std::size_t question = url.find('?');
    if (question == std::string::npos) return result;
    // With ? at 10 and # at 20 the count is 9, the characters between them. Without a # the count
    // wraps to a huge number, which substr cuts to the end of the string.
    std::string query = url.substr(question + 1, url.find('#') - question - 1);
    std::size_t start = 0;
    // The bound is inclusive so that an empty last piece is still visited; the final piece sets
    // start to size + 1, which ends the loop.
    while (start <= query.size()) {
        std::size_t end = query.find_first_of("&;", start);
        if (end == std::string::npos) end = query.size();
        std::string piece = query.substr(start, end - start);
        std::size_t equals = piece.find('=');
        // Only pieces with exactly one equals sign count: "empty=" gives an empty value, while
        // "a=b=c" and a bare "flag" are dropped.
        if (equals != std::string::npos && piece.find('=', equals + 1) == std::string::npos) {
            std::string key, value;
            // Decoding comes after splitting, so an escaped separator inside a value cannot split
            // it. A repeated key keeps its last value.
            if (naiveDecode(piece.substr(0, equals), key) && naiveDecode(piece.substr(equals + 1), value)) {
                result[key] = value;
            }
        }
        start = end + 1;
    }
    return result;
}

std::string naiveExpand(const std::string& text, const std::map<std::string, std::string>& values) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '@') {
            out += text[i++];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '@') {
            out += '@';
            i += 2;
            continue;
        }
        std::size_t close = text.find('@', i + 1);
        // An @ with no partner is copied as ordinary text.
        if (close == std::string::npos || close == i + 1) {
            out += text[i++];
            continue;
        }
        auto found = values.find(text.substr(i + 1, close - i - 1));
        // An unknown keyword expands to nothing. Inserted values are not scanned again, since i
        // moves through text and not out, so q@data arrives unchanged.
        if (found != values.end()) out += found->second;
        i = close + 1;
    }
    return out;
}

// --- benchmarks ---------------------------------------------------------------

void BM_QueryDictionary(benchmark::State& state) {
    auto url = platform::URL::create(kURL);
    for (auto _ : state) {
        benchmark::DoNotOptimize(dva_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false));
    }
}
BENCHMARK(BM_QueryDictionary);

void BM_QueryDictionaryBaseline(benchmark::State& state) {
    const std::string url = kURL;
    for (auto _ : state) benchmark::DoNotOptimize(naiveQueryDictionary(url));
}
BENCHMARK(BM_QueryDictionaryBaseline);

void BM_TemplateExpansion(benchmark::State& state) {
    const auto values = templateValues();
    for (auto _ : state) {
        // The expansion rewrites the string it is given, so a fresh copy is needed for each round
        // to have keywords to replace.
        std::string text = kTemplate;
        dva_substituteAtQuotedKeywordsWithExpansionDictionary(text, values);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_TemplateExpansion);

void BM_TemplateExpansionBaseline(benchmark::State& state) {
    std::map<std::string, std::string> values;
    // naiveExpand takes strings only, so numbers such as 3 are turned into text here, outside the
    // timed loop.
    for (const auto& [key, value] : templateValues()) values[key] = value.description();
    const std::string text = kTemplate;
    for (auto _ : state) benchmark::DoNotOptimize(naiveExpand(text, values));
}
BENCHMARK(BM_TemplateExpansionBaseline);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv, {
        {"query dictionary", "BM_QueryDictionary", "BM_QueryDictionaryBaseline"},
        {"template expansion", "BM_TemplateExpansion", "BM_TemplateExpansionBaseline"},
    });
}
