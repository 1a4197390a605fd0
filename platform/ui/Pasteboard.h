#pragma once
// Pasteboard: the system's general pasteboard, holding one text. Copying
// replaces what was there; tests read it back as the user's paste would.
// Thread-safe.
#include "platform/runtime/Object.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

class Pasteboard : public Object {
public:
    // The pasteboard shared by every app, made on first use.
    static std::shared_ptr<Pasteboard> generalPasteboard();

    // The text on the pasteboard; nullopt when it holds none.
    std::optional<std::string> string() const;
    // Puts the text on the pasteboard; nullopt clears it.
    void setString(std::optional<std::string> text);
    // How many times something was put on the pasteboard.
    int changeCount() const;

    std::string className() const override { return "UIPasteboard"; }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> string_;
    int changeCount_ = 0;
};

} // namespace platform
