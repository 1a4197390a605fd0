#pragma once
// HTTPMediaSource: the media pipelines' source element for http and https
// addresses. It reads through the URL loading system's network thread
// (libcurl), so a video is fetched with the same trust anchors, time-out and
// per-host limit as every other load, and no second HTTP stack runs in the
// process.
//
// The element works in push mode. It starts one GET at the first read and
// another, from a byte offset ("Range"), when the pipeline seeks; it follows
// up to five redirects. It holds a window of the body ahead of the pipeline:
// above a high mark the transfer stops, and below a low mark another goes on
// by range from where it stopped; a server that answers no ranges is held up
// to a hard limit, past which the stream fails. A body cut short is asked
// again from where it stopped, twice in a row at most. A range past the end
// (status 416) is the end of the stream. A status of 400 or more, another
// transfer error or a body that stalls for kHTTPMediaStallLimitSeconds ends
// the stream with a resource error. The read-only property
// "current-level-bytes" tells the bytes held.

#include <cstdint>

namespace platform {

// The window of bytes read ahead of the pipeline. Above the high mark the
// transfer stops; once the pipeline has taken the window down to the low
// mark, another goes on by range from where it stopped. 8 MiB is more than
// half a minute of an ad clip's bit rate (the pipeline's own queue holds a few
// seconds more); the low mark leaves some seconds for the new request.
inline constexpr std::int64_t kHTTPMediaHighMark = 8 * 1024 * 1024;
inline constexpr std::int64_t kHTTPMediaLowMark = 2 * 1024 * 1024;
// A server that answers no ranges cannot be stopped and gone on with: its
// body is held as it comes, up to this many bytes ahead of the pipeline; past
// them the stream fails and the held bytes go at once. It fits a whole ad
// clip of usual size, so only a long video from such a server, played slower
// than it arrives, ends there.
inline constexpr std::int64_t kHTTPMediaNoRangeLimit = 32 * 1024 * 1024;

// How long a body may stall before its stream fails: the player item's
// opening limit, so a stall mid-play fails as soon as one while opening.
inline constexpr double kHTTPMediaStallLimitSeconds = 20;

// Registers the element for "http" and "https" above every other source.
// Needs GStreamer initialised; once per process, later calls do nothing.
void registerHTTPMediaSource();

} // namespace platform
