#pragma once
// TextView: a view showing a text of any number of lines (the platform's text
// view, without editing and scrolling). A main-thread object like every view.
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <memory>
#include <string>

namespace platform {

class TextView : public View {
public:
    explicit TextView(const Rect& frame = {}) : View(frame) {}
    static std::shared_ptr<TextView> create(const Rect& frame = {}) { return std::make_shared<TextView>(frame); }
    std::string className() const override { return "UITextView"; }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    Font font() const { return font_; }
    void setFont(Font font);
    ColorPtr textColor() const { return textColor_; }
    void setTextColor(ColorPtr color) { textColor_ = color ? std::move(color) : Color::blackColor(); }

    // Each line of the text below the previous one, from the top left.
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

private:
    std::string text_;
    Font font_;
    ColorPtr textColor_ = Color::blackColor();
};

} // namespace platform
