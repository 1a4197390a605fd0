#pragma once
// The domain and codes of the errors that reach publishers (DVARequestError,
// which builds them), here so that the SDK's lower parts can make such an
// error themselves.
#include <cstdint>

inline constexpr const char* DVARequestErrorDomain = "com.dovade.ads";

enum DVARequestErrorCode : std::int64_t {
    kDVAErrorInvalidRequest = 0,
    kDVAErrorNoFill = 1,
    kDVAErrorNetworkError = 2,
    kDVAErrorServerError = 3,
    kDVAErrorOSVersionTooLow = 4,
    kDVAErrorTimeout = 5,
    kDVAErrorInterstitialAlreadyUsed = 6,
    kDVAErrorMediationDataError = 7,
    kDVAErrorMediationAdapterError = 8,
    kDVAErrorMediationNoFill = 9,
    kDVAErrorMediationInvalidAdSize = 10,
    kDVAErrorInternalError = 11,
    kDVAErrorInvalidArgument = 12,
    kDVAErrorReceivedInvalidResponse = 13,
};
