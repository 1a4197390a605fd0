/*
 * Converts seconds to rational times and back; non-finite seconds become an invalid time, which
 * reads back as NaN.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>

namespace platform {

MediaTime MediaTime::withSeconds(double seconds, std::int32_t timescale) {
    if (!std::isfinite(seconds) || timescale < 1) return invalid();
    // Halves round away from zero: 0.25 at timescale 10 gives 3.
    return make(static_cast<std::int64_t>(std::llround(seconds * timescale)), timescale);
}

double MediaTime::seconds() const {
    if (!isValid()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
}

} // namespace platform
