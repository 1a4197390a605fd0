#pragma once
// DVAURLPingData: one queued ping of the pinger: the URL text and the block
// that hears whether it succeeded. An immutable value, safe on any thread.
#include "platform/runtime/Object.h"

#include <functional>
#include <string>

class DVAURLPingData : public platform::Object {
public:
    using CompletionBlock = std::function<void(bool success)>;

    DVAURLPingData(std::string URLString, CompletionBlock completionBlock)
        : URLString_(std::move(URLString)), completionBlock_(std::move(completionBlock)) {}

    std::string className() const override { return "DVAURLPingData"; }

    const std::string& URLString() const { return URLString_; }
    // May be empty: nobody listens.
    const CompletionBlock& completionBlock() const { return completionBlock_; }

private:
    const std::string URLString_;
    const CompletionBlock completionBlock_;
};
