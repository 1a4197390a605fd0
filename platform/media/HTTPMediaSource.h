#pragma once
// HTTPMediaSource: the media pipelines' source element for http and https
// addresses. It reads through the URL loading system's network thread
// (libcurl), so a video is fetched with the same trust anchors, time-out and
// per-host limit as every other load, and no second HTTP stack runs in the
// process.
//
// The element works in push mode. It starts one GET at the first read and
// another, from a byte offset ("Range"), when the pipeline seeks; it follows
// up to five redirects. A status of 400 or more, a transfer error or a body
// cut short ends the stream with a resource error; a body that stalls keeps
// the read waiting (the pipeline's buffering reports it) until the transfer
// goes on, times out or the pipeline stops.

namespace platform {

// Registers the element for "http" and "https" above every other source.
// Needs GStreamer initialised; once per process, later calls do nothing.
void registerHTTPMediaSource();

} // namespace platform
