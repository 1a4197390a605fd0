// Native ads: what a response costs the SDK besides the network. Building an
// app install ad (texts, image and attribution objects) from its dictionary
// against decoding the same response's JSON text; refusing an image whose
// header states more pixels than the bound against decoding a real 320 × 180
// image. The ratios are printed after the report.
#include "adserver/lib/NativeAds.h"
#include "platform/foundation/JSON.h"
#include "platform/ui/Image.h"
#include "sdk/native/DVANativeAppInstallAd.h"
#include "sdk/values/DVANativeAdImage.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

const std::string& responseText() {
    static const std::string text = adserver::nativeAdResponse(
        platform::Value(platform::Dictionary{{"native", platform::Dictionary{{"template_id", 2}}}}), "2",
        "https://127.0.0.1:8443", "ad_unit=unit&request_id=1");
    return text;
}

void BM_ResponseJSONDecode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(platform::jsonParse(responseText()));
}
BENCHMARK(BM_ResponseJSONDecode);

void BM_AppInstallAdFromDictionary(benchmark::State& state) {
    const platform::Value response = *platform::jsonParse(responseText());
    const platform::Dictionary ad = *response["ads"][0].asDictionary();
    for (auto _ : state) benchmark::DoNotOptimize(DVANativeAppInstallAd::createWithDictionaryOptions(ad, {}));
}
BENCHMARK(BM_AppInstallAdFromDictionary);

platform::Data bytesOf(const std::string& text) { return platform::Data(text.begin(), text.end()); }

void BM_DecodeImage320x180(benchmark::State& state) {
    const platform::Data bytes = bytesOf(adserver::solidColorPNG(320, 180, 0x1d6fa5));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::Image::fromData(bytes, 1.0, nullptr, kDVANativeAdImageMaxPixelCount));
}
BENCHMARK(BM_DecodeImage320x180);

void BM_RefuseOversizedImage(benchmark::State& state) {
    const platform::Data bytes = bytesOf(adserver::truncatedPNG(30000, 30000));
    for (auto _ : state)
        benchmark::DoNotOptimize(platform::Image::fromData(bytes, 1.0, nullptr, kDVANativeAdImageMaxPixelCount));
}
BENCHMARK(BM_RefuseOversizedImage);

} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"app install ad from its dictionary / decoding the response",
                                  "BM_AppInstallAdFromDictionary", "BM_ResponseJSONDecode"},
                                 {"refusing an oversized image / decoding a 320x180 image", "BM_RefuseOversizedImage",
                                  "BM_DecodeImage320x180"}});
}
