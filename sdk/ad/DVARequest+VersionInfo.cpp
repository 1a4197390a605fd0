/*
 * Builds the SDK's version strings. The pre-release and build parts bring their own separator, "-"
 * or "+", so an empty part adds nothing and the extended number is a plain joining of the three.
 */
#include "sdk/ad/DVARequest.h"

#include "platform/foundation/Text.h"
#include "sdk/foundation/DVASDKVersion.h"

namespace {

constexpr const char* kPreReleaseIdentifier = "rc.1";
// The revision the SDK was built from.
constexpr const char* kBuildMetadata = "5c0f8e2b9a4d17e3c6b8f0a2d4e6c8b1a3f5d7e9";

} // namespace

void DVALinkRequestVersionInfoCategory() {}

const std::string& DVARequest::sdkVersion() { return DVASDKVersion(); }

std::string DVARequest::sdkVersionIdentifiers() {
    const std::string identifier = kPreReleaseIdentifier;
    return identifier.empty() ? std::string() : "-" + identifier;
}

std::string DVARequest::sdkVersionMetadata() {
    const std::string metadata = kBuildMetadata;
    return metadata.empty() ? std::string() : "+" + metadata;
}

const std::string& DVARequest::extendedSDKVersionNumber() {
    // Built on the first call and never freed, so the returned reference stays valid until the
    // process ends.
    static const std::string* version =
        new std::string(platform::format("%@%@%@", {sdkVersion(), sdkVersionIdentifiers(), sdkVersionMetadata()}));
    return *version;
}
