#include "platform/services/PaymentQueue.h"

#include "platform/runtime/ClassRegistry.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<bool> paymentsAllowed{true};

ClassRegistration registration{{kPaymentQueueClassName, "NSObject", {}, {}, {"canMakePayments"}}};

} // namespace

bool PaymentQueue::canMakePayments() { return paymentsAllowed; }

void PaymentQueue::setCanMakePayments(bool canMake) { paymentsAllowed = canMake; }

} // namespace platform
