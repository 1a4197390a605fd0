#pragma once
// DVANativeAdAttributionView: the AdChoices badge of a native ad: left to
// right a padding, the attribution's text, a padding and the attribution's
// icons cycling in a push transition view. The badge is as tall as the
// taller of text and icon area; each padding is 0.37 times the text's
// height; the icon area is as wide as the widest icon and as tall as the
// tallest. A badge with neither icons nor text is hidden. Its corners are
// rounded (radius 3) and it clips to its bounds.
//
// The platform's constraint solver has no visual format language, so the
// badge lays out its four subviews itself in layoutSubviews and tells its
// container its size through intrinsicContentSize.
//
// Threads: main thread only.
#include "platform/ui/Label.h"
#include "platform/ui/View.h"
#include "sdk/native/DVANativeAdAttribution.h"
#include "sdk/native/DVAPushTransitionView.h"

#include <memory>

inline constexpr double kDVANativeAdAttributionPaddingFactor = 0.37;
inline constexpr double kDVANativeAdAttributionCornerRadius = 3.0;

class DVANativeAdAttributionView : public platform::View {
public:
    static std::shared_ptr<DVANativeAdAttributionView> create(const platform::Rect& frame = {});
    // A zero-sized badge for the attribution (hidden without icons and text).
    static std::shared_ptr<DVANativeAdAttributionView> createWithAttribution(
        const std::shared_ptr<DVANativeAdAttribution>& attribution);
    std::string className() const override { return "DVANativeAdAttributionView"; }

    void setAttribution(const std::shared_ptr<DVANativeAdAttribution>& attribution);
    void layoutSubviews() override;
    platform::Size intrinsicContentSize() const override;

    const std::shared_ptr<DVAPushTransitionView>& iconView() const { return iconView_; }
    const std::shared_ptr<platform::Label>& textView() const { return textView_; }
    // The icon area: the largest icon width by the largest icon height.
    platform::Size iconAreaSize() const { return iconAreaSize_; }

private:
    explicit DVANativeAdAttributionView(const platform::Rect& frame);

    void commonInit();
    platform::Size textSize() const;

    std::shared_ptr<DVAPushTransitionView> iconView_;
    std::shared_ptr<platform::Label> textView_;
    platform::ViewPtr textPaddingLeft_;
    platform::ViewPtr textPaddingRight_;
    platform::Size iconAreaSize_;
};
