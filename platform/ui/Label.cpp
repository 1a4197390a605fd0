/*
 * Measures and draws from the same stored text and font; changing either invalidates the natural
 * size and requests a redraw.
 */
#include "platform/ui/Label.h"

namespace platform {

void Label::setText(std::string text) {
    if (text == text_) return;
    text_ = std::move(text);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setFont(Font font) {
    font_ = font;
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

Size Label::intrinsicContentSize() const { return GraphicsContext::measureText(text_, font_.pointSize, font_.bold); }
// The offered size is ignored, so the result can be larger than it.
Size Label::sizeThatFits(Size) const { return intrinsicContentSize(); }

void Label::drawInContext(GraphicsContext& context, const Rect& bounds) {
    context.drawText(text_, bounds, font_.pointSize, textColor_, alignment_, font_.bold);
}

} // namespace platform
