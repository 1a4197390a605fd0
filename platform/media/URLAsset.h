#pragma once
// URLAsset: a timed media resource named by a URL, and what is known of its
// tracks once a player item has opened it. An http, https or file URL is
// read by the media framework itself; a URL of any other scheme is read
// through the asset's resource loader, whose delegate serves the bytes.
// Tracks are filled in by the item that plays the asset (main thread);
// reading them is safe on any thread.
#include "platform/foundation/URL.h"
#include "platform/media/AssetResourceLoader.h"
#include "platform/runtime/Object.h"
#include "platform/ui/Geometry.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

struct AssetTrack {
    std::int32_t trackID = 0;
    std::string mediaType;  // kMediaTypeVideo ("vide") or kMediaTypeAudio ("soun")
    Size naturalSize;       // zero for audio
    AffineTransform preferredTransform;
};

class URLAsset : public Object {
public:
    static std::shared_ptr<URLAsset> create(URLPtr url) { return std::make_shared<URLAsset>(std::move(url)); }
    explicit URLAsset(URLPtr url) : url_(std::move(url)), resourceLoader_(AssetResourceLoader::create()) {}

    const URLPtr& URL() const { return url_; }
    const std::shared_ptr<AssetResourceLoader>& resourceLoader() const { return resourceLoader_; }
    // Whether the bytes come through the resource loader (a scheme other than http, https, file).
    bool usesResourceLoader() const;

    std::vector<AssetTrack> tracks() const;
    std::vector<AssetTrack> tracksWithMediaType(const std::string& mediaType) const;
    void setTracks(std::vector<AssetTrack> tracks);

    std::string className() const override { return "AVURLAsset"; }

private:
    const URLPtr url_;
    const std::shared_ptr<AssetResourceLoader> resourceLoader_;
    mutable std::mutex mutex_;
    std::vector<AssetTrack> tracks_;
};

} // namespace platform
