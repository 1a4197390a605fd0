/*
 * Tells by URL scheme how an asset's bytes are fetched, and guards its track list with a mutex.
 */
#include "platform/media/URLAsset.h"

namespace platform {

bool URLAsset::usesResourceLoader() const {
    if (!url_ || !url_->scheme()) return false;
    const auto& scheme = *url_->scheme();
    return scheme != "http" && scheme != "https" && scheme != "file";
}

// Returns a copy made under the lock, so a later setTracks() cannot change what the caller is
// reading.
std::vector<AssetTrack> URLAsset::tracks() const {
    std::lock_guard lock(mutex_);
    return tracks_;
}

std::vector<AssetTrack> URLAsset::tracksWithMediaType(const std::string& mediaType) const {
    std::lock_guard lock(mutex_);
    std::vector<AssetTrack> result;
    for (const auto& track : tracks_)
        if (track.mediaType == mediaType) result.push_back(track);
    return result;
}

void URLAsset::setTracks(std::vector<AssetTrack> tracks) {
    std::lock_guard lock(mutex_);
    tracks_ = std::move(tracks);
}

} // namespace platform
