// kestrane-adserver: runs the reference ad server until interrupted.
//   kestrane-adserver [--port N] [--http-port N] [--scenario FILE] [--quiet]
#include "adserver/lib/AdServer.h"
#include "platform/foundation/JSON.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// Returns the exit status for a bad command line, so main can end with "return usage()"; other
// failures exit with 1.
int usage() {
    std::fprintf(stderr, "usage: kestrane-adserver [--port N] [--http-port N] [--scenario FILE] [--quiet]\n");
    return 2;
}

bool readPort(const char* text, int& port) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    // Characters left after the number refuse the text, so "80x" fails, as do -1 and 65536. `port`
    // is written only when the text passes, which leaves the default in place otherwise.
    if (!end || *end != '\0' || value < 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    adserver::AdServer::Options options;
    bool quiet = false;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        // An option that stands last without its value matches no branch below and ends in the
        // usage text.
        bool hasValue = index + 1 < argc;
        if (argument == "--port" && hasValue) {
            if (!readPort(argv[++index], options.httpsPort)) return usage();
        } else if (argument == "--http-port" && hasValue) {
            if (!readPort(argv[++index], options.httpPort)) return usage();
        } else if (argument == "--scenario" && hasValue) {
            // Stepping the index here skips the value in the loop and also makes argv[index] the
            // file's path for the message below.
            std::ifstream file(argv[++index]);
            std::stringstream text;
            text << file.rdbuf();
            platform::Error error;
            // A file that did not open gives no value, so it ends in the same message as text that
            // is not JSON. An array or a number is refused too, since scenario layers are
            // dictionaries.
            std::optional<platform::Value> scenario = file ? platform::jsonParse(text.str(), &error) : std::nullopt;
            if (!scenario || !scenario->isDictionary()) {
                std::fprintf(stderr, "kestrane-adserver: %s is not a JSON object scenario\n", argv[index]);
                return 1;
            }
            options.scenario = std::move(*scenario);
        } else if (argument == "--quiet") {
            quiet = true;
        } else {
            return usage();
        }
    }
    if (!quiet) options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };

    // Block the stop signals before the server threads start, then wait for one here.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Threads inherit the mask of the thread that creates them. With the signals blocked
    // everywhere, they stay pending for the sigwait below instead of ending the process at once.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    platform::Error error;
    std::unique_ptr<adserver::AdServer> server = adserver::AdServer::start(std::move(options), &error);
    if (!server) {
        std::fprintf(stderr, "kestrane-adserver: %s\n", error.localizedDescription().c_str());
        return 1;
    }
    std::printf("base URL: %s\nhttp base URL: %s\nSDK core page: %s\ncertificate: %s\n", server->baseURL().c_str(),
                server->httpBaseURL().c_str(), server->pageURL().c_str(), server->certificatePath().c_str());
    // The deployment settings that point the app at this server.
    std::printf("export KESTRANE_ADS_BASE_URL=%s KESTRANE_TRUSTED_CERTS=%s\n", server->baseURL().c_str(),
                server->certificatePath().c_str());
    // Output to a pipe or file is buffered in full, and the process now waits for a signal;
    // without the flush a script reading these lines would see nothing until the end.
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    server->stop();
    return 0;
}
