/*
 * Undoes the codings of a response body piece by piece, as a chain of stages with one stage per
 * coding. Each piece passes through the whole chain, the output of one stage being the input of
 * the next, and the stages keep their library's state between pieces. Any failure ends the decoder
 * for good. Since a cut-off stream raises no error by itself, complete() has to be asked once the
 * last piece is in.
 */
#include "platform/net/ContentDecoder.h"

#include "platform/foundation/Text.h"

#include <algorithm>
#include <brotli/decode.h>
#include <climits>
#include <cstdint>
#include <zlib.h>
#include <zstd.h>

namespace platform {

struct ContentDecoder::Stage {
    virtual ~Stage() = default;
    // Appends what the bytes decode to; false when they do not decode.
    virtual bool decode(std::string_view bytes, std::string& decoded) = 0;
    bool fed = false;   // a byte of the stream came
    bool ended = false;  // the stream reached its end (and no other began since)
    bool overflowed = false;  // one piece decoded to more than kMaxDecodedPiece

    // Appends decoded bytes; false (overflowed) past the bound for one piece.
    bool append(std::string& decoded, const void* data, std::size_t length) {
        // Every call of a stage starts with an empty string, so the bound applies to each stage
        // and piece separately. With 16384-byte buffers, 2048 full ones reach exactly 32 MiB and
        // still pass; one more byte is refused.
        if (decoded.size() + length > ContentDecoder::kMaxDecodedPiece) {
            overflowed = true;
            return false;
        }
        decoded.append(static_cast<const char*>(data), length);
        return true;
    }
};

namespace {

constexpr std::size_t kBufferSize = 16384;

// gzip (a member may follow another) and deflate (with the zlib wrapper or,
// as some servers send it, without).
class ZlibStage : public ContentDecoder::Stage {
public:
    explicit ZlibStage(bool gzip) : gzip_(gzip) {}
    ~ZlibStage() override {
        if (initialized_) inflateEnd(&stream_);
    }

    bool decode(std::string_view bytes, std::string& decoded) override {
        if (bytes.empty()) return true;
        fed = true;
        if (!initialized_) {
            // The first two bytes tell a zlib wrapper from a bare deflate stream.
            held_.append(bytes);
            // One byte cannot settle the format, so it is held until the next piece. If none
            // comes, the stage has been fed but has not ended, and complete() returns false.
            if (!gzip_ && held_.size() < 2) return true;
            const auto first = static_cast<unsigned char>(held_[0]);
            const auto second = static_cast<unsigned char>(held_.size() > 1 ? held_[1] : 0);
            // A zlib header has 8 in the low four bits of its first byte, and its two bytes, read
            // as a big-endian number, divide by 31. For example 0x78 0x9c gives 120 * 256 + 156 =
            // 30876 = 31 * 996, so it counts as wrapped.
            const bool wrapped = (first & 0x0f) == 8 && (first * 256 + second) % 31 == 0;
            // To zlib, 15 is the largest window with a zlib wrapper, a negative value means a bare
            // deflate stream, and adding 32 makes it detect a gzip or zlib header by itself.
            const int windowBits = gzip_ ? 15 + 32 : wrapped ? 15 : -15;
            if (inflateInit2(&stream_, windowBits) != Z_OK) return false;
            initialized_ = true;
            const std::string pending = std::move(held_);
            held_.clear();
            return inflateAll(pending, decoded);
        }
        return inflateAll(bytes, decoded);
    }

private:
    bool inflateAll(std::string_view bytes, std::string& decoded) {
        auto* next = reinterpret_cast<const Bytef*>(bytes.data());
        std::size_t left = bytes.size();
        while (left > 0) {
            if (ended) {
                // Another gzip member may follow; anything else after the end is not the body.
                if (!gzip_ || *next != 0x1f) return true;
                if (inflateReset(&stream_) != Z_OK) return false;
                ended = false;
            }
            // zlib counts its input in a uInt, which may be narrower than size_t, so a larger
            // piece goes in by chunks.
            const auto chunk = static_cast<uInt>(std::min<std::size_t>(left, UINT_MAX));
            stream_.next_in = const_cast<Bytef*>(next);
            stream_.avail_in = chunk;
            for (;;) {
                unsigned char buffer[kBufferSize];
                stream_.next_out = buffer;
                stream_.avail_out = sizeof buffer;
                const int result = inflate(&stream_, Z_NO_FLUSH);
                if (!append(decoded, buffer, sizeof buffer - stream_.avail_out)) return false;
                if (result == Z_STREAM_END) {
                    ended = true;
                    break;
                }
                if (result != Z_OK && result != Z_BUF_ERROR) return false;
                // A completely filled buffer may mean that zlib holds more output, so inflate is
                // called again even with no input left. If there was nothing more, it answers
                // Z_BUF_ERROR, which here means only that no progress was possible.
                if (result == Z_BUF_ERROR || (stream_.avail_in == 0 && stream_.avail_out != 0)) break;
            }
            // At the end of a member avail_in still counts the bytes behind it, so next lands on
            // the first byte of whatever follows.
            const std::size_t used = chunk - stream_.avail_in;
            next += used;
            left -= used;
            // Without this check the outer loop would offer the same bytes again forever.
            if (used == 0 && !ended) return false;  // no progress on bytes that are there
        }
        return true;
    }

    const bool gzip_;
    bool initialized_ = false;
    std::string held_;
    z_stream stream_{};
};

class BrotliStage : public ContentDecoder::Stage {
public:
    BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
    ~BrotliStage() override {
        if (state_) BrotliDecoderDestroyInstance(state_);
    }

    bool decode(std::string_view bytes, std::string& decoded) override {
        if (bytes.empty()) return true;
        fed = true;
        if (!state_) return false;
        if (ended) return true;  // what follows the end is not the body
        std::size_t availableIn = bytes.size();
        auto* nextIn = reinterpret_cast<const std::uint8_t*>(bytes.data());
        for (;;) {
            std::uint8_t buffer[kBufferSize];
            std::size_t availableOut = sizeof buffer;
            std::uint8_t* nextOut = buffer;
            const auto result =
                BrotliDecoderDecompressStream(state_, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
            // Output is taken before the result is looked at, because the call that finishes the
            // stream can also deliver its last bytes.
            if (!append(decoded, buffer, sizeof buffer - availableOut)) return false;
            if (result == BROTLI_DECODER_RESULT_SUCCESS) {
                ended = true;
                return true;
            }
            if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
            // When more output is waiting, the loop goes round with an empty buffer; nextIn and
            // availableIn were advanced by the library, so no input is read twice.
            if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return false;
        }
    }

private:
    BrotliDecoderState* state_;
};

class ZstdStage : public ContentDecoder::Stage {
public:
    ZstdStage() : stream_(ZSTD_createDStream()) {
        if (stream_) ZSTD_initDStream(stream_);
    }
    ~ZstdStage() override {
        if (stream_) ZSTD_freeDStream(stream_);
    }

    bool decode(std::string_view bytes, std::string& decoded) override {
        if (bytes.empty()) return true;
        fed = true;
        if (!stream_) return false;
        ZSTD_inBuffer input{bytes.data(), bytes.size(), 0};
        for (;;) {
            char buffer[kBufferSize];
            ZSTD_outBuffer output{buffer, sizeof buffer, 0};
            const std::size_t result = ZSTD_decompressStream(stream_, &output, &input);
            if (ZSTD_isError(result)) return false;
            if (!append(decoded, buffer, output.pos)) return false;
            ended = result == 0;  // a frame ended; further bytes begin another
            // Input that is used up is not enough to stop: a full buffer may leave decoded bytes
            // inside the library, and they would be missing from this piece.
            if (input.pos == input.size && output.pos < output.size) return true;
        }
    }

private:
    ZSTD_DStream* stream_;
};

// A coding this decoder does not know: no byte of it is taken for the body.
class UnknownStage : public ContentDecoder::Stage {
public:
    bool decode(std::string_view bytes, std::string&) override {
        if (bytes.empty()) return true;
        fed = true;
        return false;
    }
};

// The comparison is exact, so the name must come trimmed and in lower case. An unknown name still
// gets a stage, which makes the first byte of the body fail while an empty body passes.
std::unique_ptr<ContentDecoder::Stage> stageFor(const std::string& coding) {
    if (coding == "gzip" || coding == "x-gzip") return std::make_unique<ZlibStage>(true);
    if (coding == "deflate") return std::make_unique<ZlibStage>(false);
    if (coding == "br") return std::make_unique<BrotliStage>();
    if (coding == "zstd") return std::make_unique<ZstdStage>();
    return std::make_unique<UnknownStage>();
}

} // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::forContentEncoding(std::string_view contentEncoding) {
    std::unique_ptr<ContentDecoder> decoder(new ContentDecoder());
    for (const std::string& part : components(contentEncoding, std::string_view(","))) {
        const std::string coding = asciiLowercased(trimmingBytes(part, " \t"));
        if (coding.empty() || coding == "identity") continue;
        // The last coding applied is undone first.
        decoder->stages_.insert(decoder->stages_.begin(), stageFor(coding));
    }
    if (decoder->stages_.empty()) return nullptr;
    decoder->description_ = std::string(trimmingBytes(contentEncoding, " \t"));
    return decoder;
}

// Defined here because destroying the stages needs the full definition of Stage, which the header
// only declares.
ContentDecoder::~ContentDecoder() = default;

bool ContentDecoder::decode(std::string_view bytes, std::string& decoded) {
    if (failed_) return false;
    std::string current(bytes);
    for (const auto& stage : stages_) {
        std::string next;
        // A stage may succeed with no output while it waits for more input; the stages after it
        // accept the empty piece and do not count as fed.
        if (!stage->decode(current, next)) {
            failed_ = true;
            overflowed_ = stage->overflowed;
            return false;
        }
        current.swap(next);
    }
    // Reached only when all stages succeeded, so a failing piece adds nothing to the caller's
    // string.
    decoded.append(current);
    return true;
}

bool ContentDecoder::complete() const {
    // A stage that got no bytes does not block completion, which lets an empty body pass.
    return !failed_ && std::all_of(stages_.begin(), stages_.end(),
                                   [](const auto& stage) { return !stage->fed || stage->ended; });
}

} // namespace platform
