/*
 * Encodes test clips by building a GStreamer pipeline as text and running it until it ends or
 * fails. makeClip turns the options into a key that names the file and indexes a process-wide
 * table of finished clips, so runToEnd is reached only for a key not yet in it.
 */
#include "platform/testing/MediaClips.h"

#include "platform/testing/TestEnvironment.h"

#include <gst/gst.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace platform::testing {

namespace {

// The default options give "10f10fps-160x120-av-smpte-0". Each option has to appear here, or clips
// that differ in it would share one file.
std::string describe(const ClipOptions& o) {
    std::ostringstream text;
    text << o.frames << "f" << o.framesPerSecond << "fps-" << o.width << "x" << o.height << (o.audio ? "-av-" : "-v-")
         << o.pattern << "-" << o.horizontalSpeed;
    return text.str();
}

bool runToEnd(const std::string& description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // GStreamer can return a pipeline and an error together, so both are checked and released.
    if (!pipeline || error) {
        std::fprintf(stderr, "clip: cannot build \"%s\": %s\n", description.c_str(),
                     error ? error->message : "unknown error");
        if (error) g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return false;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Encoding a second of small video takes well under a second; the bound
    // only keeps a broken pipeline from hanging the test.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message && !ok) {
        GError* failure = nullptr;
        gst_message_parse_error(message, &failure, nullptr);
        std::fprintf(stderr, "clip: encoding failed: %s\n", failure ? failure->message : "unknown error");
        if (failure) g_error_free(failure);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    // An element must be back in the NULL state before its last reference is dropped.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

} // namespace

std::string makeClip(const ClipOptions& options) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    // Held during encoding as well, so a second caller with the same options waits and then finds
    // the finished clip.
    std::lock_guard lock(mutex);
    const std::string key = describe(options);
    if (auto it = made.find(key); it != made.end()) return it->second;
    gst_init(nullptr, nullptr);
    const std::string path = containerDirectory() + "/clip-" + key + ".webm";
    std::ostringstream pipeline;
    pipeline << "webmmux name=mux ! filesink location=\"" << path << "\" "
             << "videotestsrc num-buffers=" << options.frames << " pattern=" << options.pattern
             << " horizontal-speed=" << options.horizontalSpeed
             << " ! video/x-raw,format=I420,width=" << options.width << ",height=" << options.height
             << ",framerate=" << options.framesPerSecond << "/1"
             << " ! vp8enc deadline=1 keyframe-max-dist=5 ! queue ! mux. ";
    if (options.audio) {
        // Matches the sound to the picture: 10 frames at 10 per second need 44100 samples, which
        // is 100 buffers of 441.
        const int samples = 44100 * options.frames / options.framesPerSecond;
        pipeline << "audiotestsrc samplesperbuffer=441 num-buffers=" << samples / 441
                 << " ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! queue ! mux. ";
    }
    // A failure is not stored, so the next call with these options tries again.
    if (!runToEnd(pipeline.str())) return {};
    made[key] = path;
    return path;
}

// A file that cannot be opened gives an empty string.
std::string readFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

} // namespace platform::testing
