// Feeds arbitrary ad responses to what reads them: the input is a header
// block ("Name: value" lines), a blank line and a body. The headers go
// through the ad fetcher's header processing (as the SDK's own server, which
// also admits the process-wide settings) into an ad; the body is read the
// way the slot reads it for its response type: a mediation waterfall into a
// configuration, an inline ad dictionary into an ad, the ad's size strings
// into sizes.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSON.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/ad/DVAAdFetcher.h"
#include "sdk/mediation/DVAMConfig.h"
#include "sdk/values/DVAAdSize.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::keepOffline();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t split = input.find("\n\n");
    std::size_t bodyStart = split == std::string_view::npos ? input.size() : split + 2;
    if (split == std::string_view::npos) split = input.size();
    const platform::Dictionary headers = fuzzsupport::headerFields(input.substr(0, split));
    const std::string body(input.substr(bodyStart));

    auto ad = DVAAd::create();
    ad->setAdHTML(body);
    auto fetcher = DVAAdFetcher::create();
    platform::Error error;
    // No request: the headers are processed at once and the fetch completes on a later main-queue turn.
    (void)fetcher->fetchRequestURLDelegateResponseHeadersResponseAdError(std::nullopt, {}, headers, ad, &error);
    // A second response's headers (a redirect's) merge over the first ones.
    fetcher->processHTTPHeaders(headers, false);
    fuzzsupport::turnMainLoop();

    if (const auto& sizeText = ad->customAdSizeString()) (void)DVAAdSizeFromCGSize(DVACGSizeFromSizeString(*sizeText));
    (void)ad->description();

    // The body as the slot reads it: a mediation waterfall, or an inline ad.
    if (auto value = platform::jsonParse(body); value && value->isDictionary()) {
        platform::Dictionary response = *value->asDictionary();
        if (const std::string* size = headers.get("x-zoro-ad-size").asString(); size && !response.contains("default_ad_sz"))
            response.set("default_ad_sz", *size);
        if (auto config = DVAMConfig::create("unit/fuzz", response, &error)) (void)config->description();
        if (auto inlineAd = DVAAd::createWithDictionary(*value->asDictionary())) (void)inlineAd->description();
    }
    return 0;
}
