#pragma once
// The SDK's version string, as ad requests, the SDK core page and the
// application's parameters carry it (DVARequest::sdkVersion).
inline constexpr const char* kDVASDKVersion = "zoro-sdk-i-v7.17.0";
