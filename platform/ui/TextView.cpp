/*
 * Draws a text line by line, splitting it at newlines and stacking each line by its measured
 * height until the bounds are full.
 */
#include "platform/ui/TextView.h"

#include "platform/ui/GraphicsContext.h"

namespace platform {

void TextView::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    setNeedsDisplay();
}

void TextView::setFont(Font font) {
    font_ = font;
    setNeedsDisplay();
}

void TextView::drawInContext(GraphicsContext& context, const Rect& bounds) {
    double top = bounds.origin.y;
    // Allowing start to equal the size gives a trailing newline its empty last line: "a\n" draws
    // at starts 0 and 2.
    for (std::size_t start = 0; start <= text_.size() && top < bounds.origin.y + bounds.size.height;) {
        std::size_t end = std::min(text_.find('\n', start), text_.size());
        std::string line = text_.substr(start, end - start);
        // An empty line is measured as a space so that it takes up a line's height.
        double height = GraphicsContext::measureText(line.empty() ? " " : line, font_.pointSize, font_.bold).height;
        context.drawText(line, {bounds.origin.x, top, bounds.size.width, height}, font_.pointSize, textColor_,
                         TextAlignment::Left, font_.bold);
        top += height;
        start = end + 1;
    }
}

} // namespace platform
