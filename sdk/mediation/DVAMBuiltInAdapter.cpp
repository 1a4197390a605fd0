/*
 * Gives built-in adapters the SDK's own version as theirs.
 */
#include "sdk/mediation/DVAMBuiltInAdapter.h"

#include "sdk/request/DVARequest.h"

std::optional<std::string> DVAMBuiltInAdapter::adapterVersion() const { return DVARequest::sdkVersion(); }
