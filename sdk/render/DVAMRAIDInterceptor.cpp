/*
 * Keeps three script URLs, a lookup set of the same URLs and an enabled flag in one State that is
 * touched only on a serial queue once construction is over. Readers wait for the queue and copy
 * the value out; writers post a block and return at once. Because the queue runs its blocks in
 * order, a caller that sets a value and then reads it sees its own write. MRAIDURLStringForAdView
 * picks a URL by the ad view's delegate and slot.
 */
#include "sdk/render/DVAMRAIDInterceptor.h"

#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewSlot.h"
#include "sdk/render/DVABannerAdViewDelegate.h"
#include "sdk/values/DVAAdType.h"

namespace {
// The static-content host: the deployment's ad servers.
std::string staticContentBase() {
    return dva_adsBaseURLString();
}
} // namespace

// An unset URL adds nothing to the set, and two equal URLs share one entry.
void DVAMRAIDInterceptor::State::updateImplementationURLStrings() {
    implementationURLStrings.clear();
    for (auto* url : {&banner, &expandedBanner, &interstitial})
        if (*url) implementationURLStrings.insert(**url);
}

DVAMRAIDInterceptor::DVAMRAIDInterceptor() : lockQueue_(platform::DispatchQueue::createSerial(kDVAMRAIDInterceptorQueueLabel)) {
    const std::string base = staticContentBase();
    // Written without the queue: nobody else can hold the object before its constructor returns.
    state_->banner = base + kDVAMRAIDBannerPath;
    state_->expandedBanner = base + kDVAMRAIDExpandedBannerPath;
    state_->interstitial = base + kDVAMRAIDInterstitialPath;
    state_->updateImplementationURLStrings();
}

std::shared_ptr<DVAMRAIDInterceptor> DVAMRAIDInterceptor::sharedInstance() {
    static const auto instance = std::shared_ptr<DVAMRAIDInterceptor>(new DVAMRAIDInterceptor());
    return instance;
}

void DVAMRAIDInterceptor::setEnabled(bool enabled) {
    // The block holds the state itself, not the interceptor, so a pending write stays valid
    // whatever happens to the object.
    lockQueue_->async([state = state_, enabled] { state->enabled = enabled; });
}

bool DVAMRAIDInterceptor::canRedirect() const {
    bool enabled = false;
    lockQueue_->sync([&] { enabled = state_->enabled; });
    return enabled;
}

bool DVAMRAIDInterceptor::shouldRedirectRequest(const platform::URLRequest& request) const {
    const auto& url = request.URL();
    // The implementation check comes first, so a setter may install a script itself named
    // "mraid.js" without its request being redirected again.
    if (!url || URLisImplementationURL(url)) return false;
    return url->lastPathComponent() == "mraid.js";
}

bool DVAMRAIDInterceptor::URLisImplementationURL(const platform::URLPtr& url) const {
    if (!url) return false;
    bool found = false;
    // The whole string must match: an implementation URL with a query added is not recognised.
    lockQueue_->sync([&] { found = state_->implementationURLStrings.count(url->absoluteString()) > 0; });
    return found;
}

std::string DVAMRAIDInterceptor::MRAIDURLStringForAdView(const std::shared_ptr<DVAAdView>& adView) const {
    // An ad view of a slot takes the script of its slot's ad type; every
    // other ad view (expansions, the in-app browser, the SDK core page) the
    // expanded-banner script.
    auto banner = adView ? std::dynamic_pointer_cast<DVABannerAdViewDelegate>(adView->delegate()) : nullptr;
    if (!banner) return expandedBannerImplementationURLString().value_or("");
    auto slot = banner->slot();
    // A slot that is gone or has no ad type counts as a banner.
    const bool interstitial = slot && slot->adType() && slot->adType()->isInterstitial();
    return (interstitial ? interstitialImplementationURLString() : bannerImplementationURLString()).value_or("");
}

std::optional<std::string> DVAMRAIDInterceptor::read(std::optional<std::string> State::*field) const {
    std::optional<std::string> value;
    lockQueue_->sync([&] { value = (*state_).*field; });
    return value;
}

void DVAMRAIDInterceptor::write(std::optional<std::string> State::*field, std::optional<std::string> url) {
    lockQueue_->async([state = state_, field, url = std::move(url)] {
        (*state).*field = url;
        // Rebuilt in the same block as the change, so no reader sees a URL and a set that
        // disagree.
        state->updateImplementationURLStrings();
    });
}

std::optional<std::string> DVAMRAIDInterceptor::bannerImplementationURLString() const { return read(&State::banner); }
std::optional<std::string> DVAMRAIDInterceptor::expandedBannerImplementationURLString() const {
    return read(&State::expandedBanner);
}
std::optional<std::string> DVAMRAIDInterceptor::interstitialImplementationURLString() const {
    return read(&State::interstitial);
}
void DVAMRAIDInterceptor::setBannerImplementationURLString(std::optional<std::string> url) {
    write(&State::banner, std::move(url));
}
void DVAMRAIDInterceptor::setExpandedBannerImplementationURLString(std::optional<std::string> url) {
    write(&State::expandedBanner, std::move(url));
}
void DVAMRAIDInterceptor::setInterstitialImplementationURLString(std::optional<std::string> url) {
    write(&State::interstitial, std::move(url));
}
