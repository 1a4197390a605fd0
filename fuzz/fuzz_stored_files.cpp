// Feeds arbitrary bytes to the readers of what the SDK and the app stored on
// an earlier launch: the property-list reader (the user defaults file and the
// store model's metadata) and the keyed-archive reader (the saved server-side
// configuration and the interstitial cache's saved requests, kept as data in
// the defaults). The first byte picks the reader; an archive gets its magic,
// version and checksum around the rest, so that the reader's body sees the
// input and not only its checksum test. What reads must write back.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "sdk/foundation/DVAConfiguration.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

platform::Data framedArchive(const std::uint8_t* body, std::size_t size) {
    platform::Data data{'K', 'S', 'T', 'A', 'R', 'C', 1};
    data.insert(data.end(), body, body + size);
    const auto crc = static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    return data;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    fuzzsupport::keepOffline();
    const std::uint8_t mode = data[0];
    ++data;
    --size;
    platform::Error error;
    if (mode % 3 == 0) {
        auto value = platform::plistParse(std::string_view(reinterpret_cast<const char*>(data), size), &error);
        if (!value) return 0;
        // Written again in each form that can carry it (the user defaults
        // are binary; XML refuses control characters and far dates).
        for (const auto format : {platform::PropertyListFormat::XML, platform::PropertyListFormat::Binary}) {
            if (!platform::isValidPropertyList(*value, format)) continue;
            auto written = platform::plistWrite(*value, format, &error);
            if (!written || !platform::plistParse(*written)) std::abort();
        }
        return 0;
    }
    const platform::Data archive = mode % 3 == 1 ? framedArchive(data, size) : platform::Data(data, data + size);
    auto root = platform::KeyedUnarchiver::unarchiveObjectWithData(archive, &error);
    if (!root) return 0;
    (void)root->description();
    if (auto configuration = root->asObjectOf<DVAConfiguration>()) (void)configuration->description();
    // Whatever an archive holds archives again.
    if (!platform::KeyedArchiver::archivedDataWithRootObject(*root, &error)) std::abort();
    return 0;
}
