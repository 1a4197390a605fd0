/*
 * Passes the publisher's reports about an ad it drew itself on to the ad's owner, asking the owner
 * each time whether it still shows the response the ad was made from. The rendering report has to
 * come first, since it sets the flag that impressions and clicks wait for.
 */
#include "sdk/formats/ZAZCustomRenderedAd.h"

#include <cstdio>

std::string ZAZDescriptionOfDelegate(const void* delegate, const platform::Object* object) {
    if (!delegate) return "(null)";
    if (object) return object->description();
    char text[48];
    std::snprintf(text, sizeof text, "<delegate: %p>", delegate);
    return text;
}

std::shared_ptr<ZAZCustomRenderedAd> ZAZCustomRenderedAd::createWithAdHTMLAdBaseURLEventHandler(
    std::string adHTML, platform::URLPtr adBaseURL, std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler,
    const std::shared_ptr<DVAAd>& ad) {
    return std::shared_ptr<ZAZCustomRenderedAd>(
        new ZAZCustomRenderedAd(std::move(adHTML), std::move(adBaseURL), std::move(eventHandler), ad));
}

bool ZAZCustomRenderedAd::isShownByOwner(bool awaitingRendering) const {
    return eventHandler_ && eventHandler_->showsCustomRenderingAd(ad_.lock(), awaitingRendering);
}

void ZAZCustomRenderedAd::finishedRenderingAdView(const platform::ViewPtr& view) {
    // Drawn again, or drawn after a later load replaced it: no load of the owner ends with it.
    if (isShownByOwner(true)) eventHandler_->finishedRenderingAdView(view);
    // Set even when the owner was not told. That lets no stale report through, because impressions
    // and clicks ask the owner again.
    isRendered_ = true;
}

void ZAZCustomRenderedAd::recordImpression() {
    if (isRendered_ && isShownByOwner(false)) eventHandler_->recordCustomAdImpression();
}

void ZAZCustomRenderedAd::recordClick() {
    if (isRendered_ && isShownByOwner(false)) eventHandler_->recordClick();
}

platform::URLPtr ZAZCustomRenderedAd::originRootOfURL(const platform::URLPtr& url) {
    if (!url) return nullptr;
    // The leading slash replaces the whole path and query: a base with path /a/b.html?c=1 gives
    // just / on the same host.
    auto root = platform::URL::create("/", url);
    return root ? root->absoluteURL() : nullptr;
}
