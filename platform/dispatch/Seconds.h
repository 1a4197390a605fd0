#pragma once
// Seconds: a span of time. Timers, `after` and a manual clock's advance take
// spans in this type, so a bare number (seconds? milliseconds?) cannot reach
// them: write `2s` or `250ms` (std::chrono_literals), or `Seconds(value)` for
// a value read in seconds from a setting or a server. Points in time (a
// clock's readings, a timer's fire date) stay plain seconds on their scale.
#include <chrono>

namespace platform {

using Seconds = std::chrono::duration<double>;

} // namespace platform
