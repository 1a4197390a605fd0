/*
 * Hands out random bytes from one process-wide source, or from getrandom when none is installed.
 * next32 and uniform draw through fill, so a source set with setSource steers them too. The mutex
 * guards just the pointer to the source, not the calls made to it.
 */
#include "platform/foundation/Random.h"

#include <memory>
#include <mutex>
#include <sys/random.h>
#include <utility>

namespace platform {

namespace {

std::mutex sourceMutex;
std::shared_ptr<const Random::Source> currentSource;

void systemFill(std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t got = getrandom(bytes, count, 0);
        if (got <= 0) continue;  // interrupted; the kernel source never runs dry
        bytes += got;
        count -= static_cast<std::size_t>(got);
    }
}

} // namespace

void Random::fill(void* bytes, std::size_t count) {
    std::shared_ptr<const Source> source;
    {
        // Copies the pointer and lets go of the lock. The copy keeps the source alive if setSource
        // replaces it meanwhile, and the source may itself call setSource without deadlock.
        std::lock_guard lock(sourceMutex);
        source = currentSource;
    }
    auto* out = static_cast<std::uint8_t*>(bytes);
    if (source && *source) {
        (*source)(out, count);
    } else {
        systemFill(out, count);
    }
}

std::uint32_t Random::next32() {
    std::uint8_t bytes[4];
    fill(bytes, sizeof bytes);
    // Puts the first byte lowest whatever the machine's byte order, so a fixed source gives the
    // same numbers everywhere: 01 02 00 00 is 513.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint32_t Random::uniform(std::uint32_t bound) {
    if (bound < 2) return 0;
    // Values below `minimum` would make some results more likely than others.
    std::uint32_t minimum = static_cast<std::uint32_t>(-bound) % bound;
    for (;;) {
        std::uint32_t r = next32();
        // For bound 6, minimum is 2^32 % 6 = 4. Draws of 0 to 3 are repeated, and the 2^32 - 4
        // values left divide evenly among the six results.
        if (r >= minimum) return r % bound;
    }
}

Random::Source Random::setSource(Source source) {
    // An empty source is stored as null, which sends fill back to the system.
    auto next = source ? std::make_shared<const Source>(std::move(source)) : nullptr;
    std::lock_guard lock(sourceMutex);
    auto previous = std::exchange(currentSource, std::move(next));
    return previous ? *previous : Source();
}

} // namespace platform
