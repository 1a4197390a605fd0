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
    std::string adHTML, platform::URLPtr adBaseURL, std::shared_ptr<ZAZCustomRenderedAdEventHandler> eventHandler) {
    return std::shared_ptr<ZAZCustomRenderedAd>(
        new ZAZCustomRenderedAd(std::move(adHTML), std::move(adBaseURL), std::move(eventHandler)));
}

void ZAZCustomRenderedAd::finishedRenderingAdView(const platform::ViewPtr& view) {
    if (eventHandler_) eventHandler_->finishedRenderingAdView(view);
    isRendered_ = true;
}

void ZAZCustomRenderedAd::recordImpression() {
    if (isRendered_ && eventHandler_) eventHandler_->recordCustomAdImpression();
}

void ZAZCustomRenderedAd::recordClick() {
    if (isRendered_ && eventHandler_) eventHandler_->recordClick();
}

platform::URLPtr ZAZCustomRenderedAd::originRootOfURL(const platform::URLPtr& url) {
    if (!url) return nullptr;
    auto root = platform::URL::create("/", url);
    return root ? root->absoluteURL() : nullptr;
}
