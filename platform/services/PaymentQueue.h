#pragma once
// PaymentQueue: the store's payment queue. Only its capability question is
// modelled: whether the user may make payments (settable from tests; allowed
// by default).
#include "platform/runtime/Object.h"

#include <string>

namespace platform {

inline constexpr const char* kPaymentQueueClassName = "SKPaymentQueue";

class PaymentQueue : public Object {
public:
    std::string className() const override { return kPaymentQueueClassName; }

    static bool canMakePayments();

    // ---- Device model ----
    static void setCanMakePayments(bool canMake);
};

} // namespace platform
