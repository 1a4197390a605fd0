/*
 * Builds a badge from an attribution and sizes and places its parts by hand. Setting an
 * attribution copies its text, font, colours and icon images into the subviews and records the
 * largest icon extent. The view keeps no reference to the attribution, so icons that load
 * afterwards appear only when it is set again. Measuring and layout both work from the text size
 * and that recorded extent, and their horizontal sums must stay equal or the badge would clip its
 * content or leave a gap.
 */
#include "sdk/native/DVANativeAdAttributionView.h"

#include "platform/ui/ImageView.h"

#include <algorithm>

DVANativeAdAttributionView::DVANativeAdAttributionView(const platform::Rect& frame) : View(frame) {}

std::shared_ptr<DVANativeAdAttributionView> DVANativeAdAttributionView::create(const platform::Rect& frame) {
    auto view = std::shared_ptr<DVANativeAdAttributionView>(new DVANativeAdAttributionView(frame));
    // The subviews are made here, once a shared pointer owns the view; the other methods use them
    // without null checks.
    view->commonInit();
    return view;
}

std::shared_ptr<DVANativeAdAttributionView> DVANativeAdAttributionView::createWithAttribution(
    const std::shared_ptr<DVANativeAdAttribution>& attribution) {
    auto view = create();
    view->setAttribution(attribution);
    const bool hasIcons = attribution && attribution->icons() && !attribution->icons()->empty();
    const bool hasText = attribution && attribution->text() && !attribution->text()->empty();
    // Visibility is decided only here, and a null attribution also ends up hidden. Setting an
    // attribution later does not change it.
    if (!hasIcons && !hasText) view->setHidden(true);
    return view;
}

void DVANativeAdAttributionView::commonInit() {
    setClipsToBounds(true);
    iconView_ = DVAPushTransitionView::create();
    textView_ = std::make_shared<platform::Label>();
    textPaddingLeft_ = platform::View::create();
    textPaddingRight_ = platform::View::create();
    for (const platform::ViewPtr& view :
         std::vector<platform::ViewPtr>{iconView_, textView_, textPaddingLeft_, textPaddingRight_})
        addSubview(view);
}

platform::Size DVANativeAdAttributionView::textSize() const {
    // Zero height also makes both paddings zero, so a badge without text shrinks to its icon area.
    if (textView_->text().empty()) return {0, 0};
    const platform::Size size = textView_->intrinsicContentSize();
    return {std::max(0.0, size.width), std::max(0.0, size.height)};
}

platform::Size DVANativeAdAttributionView::intrinsicContentSize() const {
    const platform::Size text = textSize();
    const double padding = kDVANativeAdAttributionPaddingFactor * text.height;
    // Text of 40 by 10 with a 20 by 16 icon area has paddings of 3.7, giving 67.4 by 16.
    return {padding + text.width + padding + iconAreaSize_.width, std::max(text.height, iconAreaSize_.height)};
}

void DVANativeAdAttributionView::layoutSubviews() {
    View::layoutSubviews();
    const platform::Size text = textSize();
    const double padding = kDVANativeAdAttributionPaddingFactor * text.height;
    const double height = bounds().size.height;
    // Centres a part in the actual bounds: 10-high text in a 16-high badge starts at y 3.
    auto centredY = [height](double h) { return (height - h) / 2; };
    double x = 0;
    textPaddingLeft_->setFrame({x, 0, padding, height});
    x += padding;
    textView_->setFrame({x, centredY(text.height), text.width, text.height});
    x += text.width;
    textPaddingRight_->setFrame({x, centredY(text.height), padding, text.height});
    x += padding;
    // With 40 by 10 text the icons start at x 47.4, after both paddings and the text.
    iconView_->setFrame({x, centredY(iconAreaSize_.height), iconAreaSize_.width, iconAreaSize_.height});
    layer()->setCornerRadius(kDVANativeAdAttributionCornerRadius);
    setClipsToBounds(true);
}

void DVANativeAdAttributionView::setAttribution(const std::shared_ptr<DVANativeAdAttribution>& attribution) {
    // A null attribution leaves the previous content in place instead of clearing it.
    if (!attribution) return;
    textView_->setText(attribution->text().value_or(""));
    textView_->setFont(attribution->font());
    textView_->setTextColor(attribution->textColor());
    setBackgroundColor(attribution->backgroundColor());

    std::vector<platform::ViewPtr> imageViews;
    platform::Size largest{0, 0};
    if (attribution->icons()) {
        for (const DVANativeAdImagePtr& icon : *attribution->icons()) {
            // Icons without an image are left out, so they add neither a blank step to the cycle
            // nor any size.
            if (!icon || !icon->image()) continue;
            auto imageView = std::make_shared<platform::ImageView>();
            imageView->setImage(icon->image());
            const platform::Size size = icon->image()->size();
            imageView->setFrame({0, 0, size.width, size.height});
            // Width and height are maximised separately: icons of 20 by 10 and 12 by 16 give an
            // area of 20 by 16, which fits both.
            largest.width = std::max(largest.width, size.width);
            largest.height = std::max(largest.height, size.height);
            imageViews.push_back(imageView);
        }
    }
    iconView_->setAnimationDuration(attribution->iconAnimationDuration());
    iconView_->setPresentationDuration(attribution->iconPresentationDuration());
    // Passed on even when empty, so that icons of an earlier attribution are replaced.
    iconView_->setViews(imageViews);
    iconAreaSize_ = largest;
    // Must follow the text, font and icon area updates, since the reported size is computed from
    // them. Layout is requested as well because the parts can move even when the total size is
    // unchanged.
    invalidateIntrinsicContentSize();
    setNeedsLayout();
}
