#pragma once
// DVAAdDelegate: what every ad format's publisher delegate may answer about
// audio. Optional: nullopt when not implemented.
#include "platform/runtime/Object.h"

#include <optional>
#include <string>

class DVAAdDelegate {
public:
    virtual ~DVAAdDelegate() = default;
    virtual std::optional<bool> adShouldChangeAudioSessionToCategory(const platform::ObjectPtr&, const std::string&) {
        return std::nullopt;
    }
};
