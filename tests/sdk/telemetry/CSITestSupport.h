#pragma once
// Shared pieces of the timing tests: a random source that makes every draw a
// chosen value, and the reference ad server with its certificate trusted.
#include "adserver/lib/AdServer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Random.h"
#include "platform/net/TrustSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace csitest {

// Every 32-bit value drawn is `value`.
inline platform::Random::Source constantSource(std::uint32_t value) {
    return [value](std::uint8_t* bytes, std::size_t count) {
        for (std::size_t index = 0; index < count; ++index) bytes[index] = (value >> (8 * (index % 4))) & 0xff;
    };
}

// Every draw in 0…999 gives `draw` (the value is above the rejection bound of that range).
inline platform::Random::Source drawSource(std::uint32_t draw) { return constantSource(draw + 1000); }

// A fresh reference server, named as the deployment's ad server and trusted
// through its certificate. The certificate is added to the process's trust
// settings, which read the deployment's certificate file only when first made
// (naming a later server's file would leave that server untrusted in a process
// that runs many tests), and its file is named in the environment for the
// child processes a test starts.
inline std::unique_ptr<adserver::AdServer> startTrustedServer() {
    platform::Error error;
    auto server = adserver::AdServer::start({}, &error);
    if (!server) {
        ADD_FAILURE() << error.description();
        return nullptr;
    }
    platform::TrustSettings::shared().addTrustedCertificatesPEM(server->certificatePEM());
    platform::overrideDeploymentSettingForTesting(platform::kTrustedCertificatesEnvironmentVariable, server->certificatePath());
    platform::overrideDeploymentSettingForTesting(platform::kAdsBaseURLEnvironmentVariable, server->baseURL());
    return server;
}

} // namespace csitest
