#pragma once
// ContentDecoder: decodes a response body sent with a Content-Encoding
// (gzip, deflate, br, zstd; several in the order the server applied them),
// as the device's loading system does. A body that does not decode, one in a
// coding it does not know, and one whose compressed stream stops before its
// end (every byte the server sent came, but not the whole stream) are
// failures: a partial or garbled body is never taken for the resource.
// One body per decoder; not thread-safe (the network thread's).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ContentDecoder {
public:
    // nullptr when the header names no coding but "identity".
    static std::unique_ptr<ContentDecoder> forContentEncoding(std::string_view contentEncoding);
    ~ContentDecoder();

    // The most one piece of the body (what the network hands over at once,
    // at most 16 KiB) may decode to: 32 MiB, more than deflate can reach
    // (about 1032 to 1), so only a body made to expand without bound (a
    // "bomb" of the other codings) meets it, and nothing decodes past it
    // into memory.
    static constexpr std::size_t kMaxDecodedPiece = 32 * 1024 * 1024;

    // Appends what the next bytes of the body decode to; false (for good)
    // when they do not decode, or decode to more than kMaxDecodedPiece
    // (overflowed()).
    bool decode(std::string_view bytes, std::string& decoded);
    bool overflowed() const { return overflowed_; }
    // True when every compressed stream that began also reached its end (a
    // body without any bytes is complete).
    bool complete() const;
    // The codings, as the header names them, for messages.
    const std::string& description() const { return description_; }

    struct Stage;

private:
    ContentDecoder() = default;
    std::vector<std::unique_ptr<Stage>> stages_;  // in decoding order: the last coding applied first
    std::string description_;
    bool failed_ = false;
    bool overflowed_ = false;
};

} // namespace platform
