/*
 * Declares a view that stores text with its drawing attributes, and the small font value it uses.
 * The natural size depends on the text and the font alone, which is why just those two setters
 * invalidate it.
 */
#pragma once
// Label: one or more lines of text in a font size and colour.
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

#include <string>

namespace platform {

struct Font {
    double pointSize = 17;
    bool bold = false;
    static Font systemFontOfSize(double size) { return {size, false}; }
    static Font boldSystemFontOfSize(double size) { return {size, true}; }
    bool operator==(const Font&) const = default;
};

class Label : public View {
public:
    // User interaction starts switched off; a label that should react to touches must switch it on
    // again.
    explicit Label(const Rect& frame = {}) : View(frame) { setUserInteractionEnabled(false); }
    static std::shared_ptr<Label> create(const Rect& frame = {}) { return std::make_shared<Label>(frame); }

    const std::string& text() const { return text_; }
    void setText(std::string text);
    Font font() const { return font_; }
    void setFont(Font font);
    ColorPtr textColor() const { return textColor_; }
    // Passing null restores the initial black instead of leaving the label without a colour.
    void setTextColor(ColorPtr color) { textColor_ = color ? std::move(color) : Color::blackColor(); }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
    int numberOfLines() const { return lines_; }
    // Negative counts are stored as 0, so -2 reads back as 0.
    void setNumberOfLines(int lines) { lines_ = lines < 0 ? 0 : lines; }

    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawInContext(GraphicsContext& context, const Rect& bounds) override;

private:
    std::string text_;
    Font font_;
    ColorPtr textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Left;
    int lines_ = 1;
};

} // namespace platform
