#pragma once
// Random numbers from the system's cryptographic source, with a source that
// tests can replace.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform {

class Random {
public:
    // Fills a buffer with random bytes.
    using Source = std::function<void(std::uint8_t* bytes, std::size_t count)>;

    // A uniformly distributed 32-bit value.
    static std::uint32_t next32();
    // A value in 0…bound-1 without modulo bias; 0 when bound < 2.
    static std::uint32_t uniform(std::uint32_t bound);
    static void fill(void* bytes, std::size_t count);

    // Replaces the source for every thread; an empty source restores the
    // system's. Returns the previous one (empty for the system's).
    static Source setSource(Source source);

    // Installs a source for the life of a scope.
    class ScopedSource {
    public:
        explicit ScopedSource(Source source) : previous_(setSource(std::move(source))) {}
        ~ScopedSource() { setSource(std::move(previous_)); }
        ScopedSource(const ScopedSource&) = delete;
        ScopedSource& operator=(const ScopedSource&) = delete;

    private:
        Source previous_;
    };
};

} // namespace platform
