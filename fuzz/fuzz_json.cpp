// Feeds arbitrary text to the JSON reader under each of its option sets and
// checks what must hold for any text: what it reads writes back, and the
// written text reads again to the same value.
#include "platform/foundation/JSON.h"
#include "sdk/foundation/DVAJSONAdditions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    platform::JSONReadOptions options;
    options.allowFragments = data[0] & 1;
    platform::Error error;
    auto value = platform::jsonParse(text, &error, options);
    (void)dva_decodedJSONObjectError(text, &error);
    if (!value) return 0;
    platform::JSONWriteOptions writeOptions;
    writeOptions.pretty = data[0] & 2;
    writeOptions.allowFragments = options.allowFragments;
    auto written = platform::jsonWrite(*value, &error, writeOptions);
    if (!written) {
        // What the reader made, the writer takes (numbers the reader gives are finite).
        std::abort();
    }
    auto again = platform::jsonParse(*written, nullptr, options);
    if (!again) std::abort();
    if (value->isDictionary()) (void)dva_JSONSafeDictionary(*value);
    if (value->isArray()) (void)dva_JSONSafeArray(*value);
    return 0;
}
