/*
 * Keeps one optional text and a change counter behind a mutex, so a reader gets its own copy and
 * never sees a half-finished write.
 */
#include "platform/ui/Pasteboard.h"

namespace platform {

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() {
    static const auto pasteboard = std::make_shared<Pasteboard>();
    return pasteboard;
}

std::optional<std::string> Pasteboard::string() const {
    std::lock_guard lock(mutex_);
    return string_;
}

void Pasteboard::setString(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    string_ = std::move(text);
    // Clearing with nullopt or setting an equal text counts as well.
    ++changeCount_;
}

int Pasteboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

} // namespace platform
