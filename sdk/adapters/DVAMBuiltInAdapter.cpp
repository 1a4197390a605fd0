/*
 * Reports the SDK's version as the default adapter version.
 */
#include "sdk/adapters/DVAMBuiltInAdapter.h"

#include "sdk/ad/DVARequest.h"

std::optional<std::string> DVAMBuiltInAdapter::adapterVersion() const { return DVARequest::sdkVersion(); }
