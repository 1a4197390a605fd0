// Feeds a search banner's page messages: each input starts a load of the
// search ad page (so the banner waits for its messages) and then offers it a
// sequence of navigations, "zmsg://adResized?height=…", "zmsg://noAdLoaded",
// "zmsg://scriptLoadFailed", other "zmsg://" addresses and arbitrary
// addresses as page or link navigations, the way its web view hands them
// over; the click signal of a link's "ai" parameter is read as a tap would.
// The banner is real (its web view runs under a display); the page loads
// nowhere. Checks that the banner never grows past its maximum height.
#include "fuzz/FuzzSupport.h"
#include "sdk/ad/DVADynamicHeightSearchRequest.h"
#include "sdk/ad/DVASignals.h"
#include "sdk/formats/DVADynamicHeightSearchBannerView.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kPrefixes{"zmsg://adResized?height=", "zmsg://adResized?", "zmsg://noAdLoaded",
                                         "zmsg://scriptLoadFailed", "zmsg://", "https://127.0.0.1:9/landing?ai=",
                                         "tel:", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto banner = [] {
        fuzzsupport::keepOffline();
        auto view = DVADynamicHeightSearchBannerView::createWithFrame({{0, 0}, {320, 0}});
        if (view) view->setAdUnitID("search/fuzz");
        return view;
    }();
    if (!banner) std::abort();  // no display: run under xvfb-run
    FuzzedDataProvider input(data, size);
    auto request = DVADynamicHeightSearchRequest::request();
    request->setQuery(input.ConsumeRandomLengthString(32));
    banner->loadRequest(request);
    while (input.remaining_bytes() > 0) {
        const std::string text = fuzzsupport::randomWord(input, kPrefixes) + input.ConsumeRandomLengthString(96);
        auto url = platform::URL::create(text);
        if (!url) continue;
        const auto type = static_cast<platform::WebViewNavigationType>(input.ConsumeIntegralInRange(0, 5));
        (void)banner->webViewShouldStartLoadWithRequestNavigationType(banner->adWebView(), platform::URLRequest(url),
                                                                       type);
        std::string signal;
        (void)DVAClickSignalStringForAI(input.ConsumeRandomLengthString(64), signal);
        if (banner->currentAdSize().height > kDVASearchBannerMaxHeight) std::abort();
    }
    fuzzsupport::turnMainLoop();
    return 0;
}
