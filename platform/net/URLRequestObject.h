#pragma once
// URLRequestObject: a URLRequest kept in an object, so that a request can
// travel in arrays and dictionaries (Value holds objects, not request
// values). It holds its own copy, taken when it is made. Immutable; any thread.
#include "platform/net/URLRequest.h"
#include "platform/runtime/Object.h"

#include <memory>
#include <string>

namespace platform {

class URLRequestObject : public Object {
public:
    static std::shared_ptr<URLRequestObject> create(URLRequest request) {
        return std::shared_ptr<URLRequestObject>(new URLRequestObject(std::move(request)));
    }
    std::string className() const override { return "NSURLRequest"; }
    std::string description() const override { return "<NSURLRequest: " + request_.URLString() + ">"; }

    const URLRequest& request() const { return request_; }

private:
    explicit URLRequestObject(URLRequest request) : request_(std::move(request)) {}
    const URLRequest request_;
};

} // namespace platform
