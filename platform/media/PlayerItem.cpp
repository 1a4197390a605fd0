/*
 * Plays a media URL through a GStreamer playbin and turns its messages into item properties,
 * handler calls and video frames. prepare starts this once: build makes the pipeline directly, or
 * after askContentInformation has learned the length of a resource served by a loader. The
 * pipeline opens paused, and the first async-done message marks it prerolled, after which
 * applyState may let it play. Bus messages are handled on the main thread, while frames and byte
 * reads arrive on streaming threads and share state with it through Impl::Shared. stop takes the
 * machinery down, for failures and destruction alike.
 */
#include "platform/media/PlayerItem.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/CaptureDevice.h"
#include "platform/media/HTTPMediaSource.h"
#include "platform/media/PipelineStopper.h"
#include "platform/media/StreamingThreads.h"
#include "platform/ui/DisplayLink.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>

namespace platform {

namespace {

constexpr std::int32_t kNanosecondTimescale = 1000000000;
// The platform's code for a media failure ("the operation could not be completed").
constexpr std::int64_t kMediaErrorUnknown = -11800;
// How long an item may take to open before it counts as failed (real
// seconds, as the pipeline runs). The decoder can lose the error of a
// stream it gives up on while it is still choosing its elements; without
// this bound such an item would wait for ever.
constexpr unsigned kOpeningLimitSeconds = 20;

// Has to run before an element is made, since gst_init must precede other GStreamer calls. Without
// the GLib context being pumped, neither the bus watch nor the opening timer would fire.
void ensureGStreamer() {
    static std::once_flag once;
    std::call_once(once, [] {
        gst_init(nullptr, nullptr);
        registerHTTPMediaSource();
    });
    // The pipelines report through the GLib main context, which the main run
    // loop pumps once attached.
    static std::once_flag attach;
    std::call_once(attach, [] { RunLoop::main().attachGLibMainContext(); });
}

// GStreamer's "no time" value becomes an invalid time. One unit is a nanosecond, so 1500000000
// stands for 1.5 seconds.
MediaTime timeFromClockTime(GstClockTime time) {
    if (!GST_CLOCK_TIME_IS_VALID(time)) return MediaTime::invalid();
    return MediaTime::make(static_cast<std::int64_t>(time), kNanosecondTimescale);
}

// How far ahead of their time on the item's clock frames reach the outputs,
// which hold them until due: a display link tick prepares the picture of the
// refresh that follows it, so a frame handed over only at its time would be
// shown one refresh late at best. Two refreshes: one for that, one for the
// streaming thread's lateness.
constexpr Seconds kVideoFramesAhead = 2 * DisplayLink::kRefreshInterval;

Error mediaError(const std::string& description) {
    return Error::withDescription(kMediaErrorDomain, kMediaErrorUnknown, description);
}

// The elements a pipeline holds, shared with the streaming threads. The
// pipeline is stopped by PipelineStopper before the last of these goes.
struct Pipeline {
    GstElement* playbin = nullptr;
    GstElement* videoSink = nullptr;  // keeps the latest decoded picture ("last-sample")
    // Gives back the references that build took with gst_object_ref_sink.
    ~Pipeline() {
        if (playbin) gst_object_unref(playbin);
        if (videoSink) gst_object_unref(videoSink);
    }
    // The result is invalid while the pipeline cannot tell its position, so callers have to check
    // it.
    MediaTime position() const {
        gint64 position = 0;
        if (playbin && gst_element_query_position(playbin, GST_FORMAT_TIME, &position) && position >= 0)
            return timeFromClockTime(static_cast<GstClockTime>(position));
        return MediaTime::invalid();
    }
};

// Copies the picture out, so the result does not depend on the GStreamer buffer afterwards; the
// caller still owns the sample. Returns null when the sample has no buffer or usable caps, or
// cannot be mapped. Two planes are read in the NV12 layout, which build demands through the video
// sink's caps.
PixelBufferPtr pixelBufferFromSample(GstSample* sample, PixelBuffer::Format wanted) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps)) return nullptr;
    GstVideoFrame frame;
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return nullptr;
    const std::size_t width = GST_VIDEO_INFO_WIDTH(&info);
    const std::size_t height = GST_VIDEO_INFO_HEIGHT(&info);
    auto matrix = PixelBuffer::YCbCrMatrix::Unknown;
    switch (info.colorimetry.matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT601: matrix = PixelBuffer::YCbCrMatrix::ITU_R_601; break;
    case GST_VIDEO_COLOR_MATRIX_BT709: matrix = PixelBuffer::YCbCrMatrix::ITU_R_709; break;
    default: break;
    }
    std::vector<PixelBuffer::Plane> planes;
    // Rows are copied one at a time because GStreamer may pad them: a luma row of 1918 pixels can
    // have a stride of 1920, of which 1918 bytes are kept.
    auto copyPlane = [&](unsigned index, std::size_t planeWidth, std::size_t planeHeight, std::size_t bytesPerPixel) {
        PixelBuffer::Plane plane;
        plane.width = planeWidth;
        plane.height = planeHeight;
        plane.bytesPerRow = planeWidth * bytesPerPixel;
        plane.bytes.resize(plane.bytesPerRow * planeHeight);
        const auto* source = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, index));
        const std::size_t stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, index);
        for (std::size_t row = 0; row < planeHeight; ++row)
            std::copy_n(source + row * stride, plane.bytesPerRow, plane.bytes.data() + row * plane.bytesPerRow);
        planes.push_back(std::move(plane));
    };
    copyPlane(0, width, height, 1);
    // Rounded up for odd sizes: a width of 5 gives 3 chroma pairs, 6 bytes per row.
    copyPlane(1, (width + 1) / 2, (height + 1) / 2, 2);
    // The planes are copies by now, so the conversion below no longer needs the mapping.
    gst_video_frame_unmap(&frame);
    const MediaTime pts = timeFromClockTime(GST_BUFFER_PTS(buffer));
    if (wanted == PixelBuffer::Format::RGBA) {
        // Video-range 4:2:0 to RGBA with the frame's own matrix (709 unless it says 601).
        const bool bt601 = matrix == PixelBuffer::YCbCrMatrix::ITU_R_601;
        const double rv = bt601 ? 1.596 : 1.793, gu = bt601 ? 0.392 : 0.213, gv = bt601 ? 0.813 : 0.533,
                     bu = bt601 ? 2.017 : 2.112;
        PixelBuffer::Plane rgba;
        rgba.width = width;
        rgba.height = height;
        rgba.bytesPerRow = width * 4;
        rgba.bytes.resize(rgba.bytesPerRow * height);
        auto clamp = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
        for (std::size_t y = 0; y < height; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                // Video range puts black at 16 and white at 235: 16 gives 0, and 235 gives 1.164 *
                // 219 = 254.9, rounded to 255. With the 601 factors, the bytes Y 81, Cb 90, Cr 240
                // come out as red 254, green 0, blue 0, the last two clamped from slightly
                // negative values.
                const double Y = 1.164 * (planes[0].bytes[y * planes[0].bytesPerRow + x] - 16);
                // A block of two by two pixels shares one pair: x 4 and x 5 both read the pair at
                // byte 4 of chroma row y / 2.
                const auto* uv = &planes[1].bytes[(y / 2) * planes[1].bytesPerRow + (x / 2) * 2];
                const double U = uv[0] - 128.0, V = uv[1] - 128.0;
                auto* out = &rgba.bytes[y * rgba.bytesPerRow + x * 4];
                out[0] = clamp(Y + rv * V);
                out[1] = clamp(Y - gu * U - gv * V);
                out[2] = clamp(Y + bu * U);
                out[3] = 255;
            }
        return std::make_shared<PixelBuffer>(PixelBuffer::Format::RGBA, width, height,
                                             std::vector<PixelBuffer::Plane>{std::move(rgba)}, pts, matrix);
    }
    return std::make_shared<PixelBuffer>(PixelBuffer::Format::YCbCr420BiPlanarVideoRange, width, height,
                                         std::move(planes), pts, matrix);
}

} // namespace

// The item's decoding machinery. `shared` is reached from the streaming
// threads (frames, byte reads); everything else stays on the main thread.
struct PlayerItem::Impl {
    struct Shared {
        std::mutex mutex;
        std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs;  // guarded by mutex
        std::shared_ptr<AssetResourceLoader> resourceLoader;
        URLPtr url;
        // Set before build starts the pipeline and left alone afterwards, like the loader and the
        // URL, so needData reads it without the mutex. -1 means unknown.
        std::int64_t contentLength = -1;
        std::int64_t readOffset = 0;                   // guarded by mutex
        AssetResourceLoadingRequestPtr pendingRead;   // guarded by mutex
        // Stays true once set; needData then starts no further read.
        bool stopped = false;                          // guarded by mutex
        std::shared_ptr<Pipeline> pipeline;
        // Lets a callback that was given a raw pointer obtain an owning one.
        std::weak_ptr<Shared> self;
    };

    // Weak, since the item owns this Impl.
    std::weak_ptr<PlayerItem> owner;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    guint busWatch = 0;
    guint openingLimit = 0;
    bool prepared = false;
    bool prerolled = false;
    // The wish from setPlaying, kept while preroll or buffering still holds the pipeline at
    // paused.
    bool wantsPlaying = false;
    bool buffering = false;
    bool ended = false;
    // The latest seek asked for while the pipeline was opening; carried out once it has prerolled.
    std::optional<MediaTime> pendingSeek;
    MediaTime lastPosition = MediaTime::make(0, kNanosecondTimescale);
    AssetResourceLoadingRequestPtr informationRequest;

    ~Impl() { stop(); }

    // May run more than once: a failure calls it and the destructor calls it again. The main-loop
    // sources are removed first because they carry a raw pointer to this Impl.
    void stop() {
        if (busWatch) {
            g_source_remove(busWatch);
            busWatch = 0;
        }
        stopOpeningLimit();
        AssetResourceLoadingRequestPtr pending;
        {
            // Setting the flag and taking the read under one lock leaves needData two cases: its
            // request was stored in time and is taken here, or it finds the flag set and offers
            // nothing.
            std::lock_guard lock(shared->mutex);
            shared->stopped = true;
            pending = std::move(shared->pendingRead);
        }
        // Called with the mutex free, because a read that finishes takes the same mutex.
        if (pending && shared->resourceLoader) shared->resourceLoader->cancelRequest(pending);
        if (informationRequest && shared->resourceLoader) shared->resourceLoader->cancelRequest(informationRequest);
        std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs;
        {
            std::lock_guard lock(shared->mutex);
            outputs = shared->outputs;
        }
        // The outputs let go of their clock before the pipeline they ask for the time is retired.
        for (const auto& output : outputs) output->setItemClock(nullptr);
        if (auto pipeline = std::exchange(shared->pipeline, nullptr)) retire(std::move(pipeline), shared);
    }

    // Stops a pipeline on a thread of its own (PipelineStopper). The state
    // its callbacks reach stays until it has stopped.
    static void retire(std::shared_ptr<Pipeline> pipeline, std::shared_ptr<Shared> state) {
        // Read beforehand: the lambda below moves `pipeline` away, and the order in which call
        // arguments are evaluated is not fixed.
        GstElement* playbin = pipeline->playbin;
        PipelineStopper::stop(playbin, [pipeline = std::move(pipeline), state = std::move(state)]() mutable {
            // The elements go first and the shared state last, since the element callbacks were
            // given a raw pointer to that state.
            pipeline.reset();
            joinStreamingThreads(state.get());
        });
    }

    void stopOpeningLimit() {
        if (openingLimit) g_source_remove(openingLimit);
        openingLimit = 0;
    }

    static gboolean openingLimitReached(gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so the id is cleared now and stop does not
        // remove it a second time.
        impl->openingLimit = 0;
        // Holding the item also keeps this Impl alive while handlers react to the failure, even if
        // one of them drops the item.
        if (auto item = impl->owner.lock(); item && !impl->prerolled) {
            item->setStatus(PlayerItemStatus::Failed, mediaError("The media could not be opened."));
            impl->stop();
        }
        return G_SOURCE_REMOVE;
    }

    void applyState() {
        auto pipeline = shared->pipeline;
        if (!pipeline || !pipeline->playbin) return;
        // Playing needs the wish, a finished preroll and a filled buffer together; otherwise the
        // pipeline is held at paused. Call this after changing one of the three.
        const bool play = wantsPlaying && !buffering && prerolled;
        gst_element_set_state(pipeline->playbin, play ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    }

    // ---- Reads through the resource loader (appsrc, random access) ----

    static void needData(GstAppSrc* src, guint length, gpointer data) {
        // Asks the resource loader for `length` bytes at the current offset and returns without
        // waiting. The answer comes through `finished`, which pushes one buffer, ends the stream
        // or posts an error.
        auto* shared = static_cast<Shared*>(data);
        StreamingThreadVisit visit(shared);
        std::int64_t offset = 0;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->stopped) return;
            offset = shared->readOffset;
        }
        // With a length of 1000, a read at 1000 ends the stream without asking the loader.
        if (shared->contentLength >= 0 && offset >= shared->contentLength) {
            gst_app_src_end_of_stream(src);
            return;
        }
        // Pulled reads must come whole: the bytes are collected and pushed
        // when the request finishes.
        auto collected = std::make_shared<std::vector<std::uint8_t>>();
        // Held by the request's reader: released with it, whether it finishes or is cancelled.
        std::shared_ptr<GstAppSrc> source(GST_APP_SRC(gst_object_ref(src)), [](GstAppSrc* s) { gst_object_unref(s); });
        AssetResourceLoadingRequest::Reader reader;
        reader.data = [collected](const Data& bytes) { collected->insert(collected->end(), bytes.begin(), bytes.end()); };
        // Owns the shared state, so a late answer still finds it. The state in turn holds the
        // request through pendingRead, a cycle that ends when the read finishes or stop takes the
        // request.
        auto finished = [source, collected, shared = shared->self.lock(), offset](const std::optional<Error>& error) {
            {
                std::lock_guard lock(shared->mutex);
                shared->pendingRead = nullptr;
                // Advanced by what really arrived, and before the push, because the push can bring
                // on the next read: 100 bytes received at offset 900 make that one start at 1000.
                if (!shared->stopped && !error) shared->readOffset = offset + static_cast<std::int64_t>(collected->size());
            }
            if (error) {
                // Posts an error message on the bus, so the item fails in handle on the main
                // thread and not here on the loader's thread.
                GST_ELEMENT_ERROR(source.get(), RESOURCE, READ, ("%s", error->localizedDescription().c_str()),
                                  (nullptr));
            } else if (collected->empty()) {
                gst_app_src_end_of_stream(source.get());
            } else {
                GstBuffer* buffer = gst_buffer_new_allocate(nullptr, collected->size(), nullptr);
                gst_buffer_fill(buffer, 0, collected->data(), collected->size());
                // Tells the pipeline where in the resource these bytes belong.
                GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(offset);
                gst_app_src_push_buffer(source.get(), buffer);
            }
        };
        reader.finished = finished;
        auto request = AssetResourceLoadingRequest::create(shared->url, false,
                                                           std::make_pair(offset, static_cast<std::int64_t>(length)),
                                                           std::move(reader));
        {
            std::lock_guard lock(shared->mutex);
            // Checked again because stop may have run since the first check. A request stored
            // after that would not be cancelled by it.
            if (shared->stopped) return;
            shared->pendingRead = request;
        }
        // Offered after being stored and with the mutex free: `finished` takes the mutex and
        // clears pendingRead, and could do so during this call.
        shared->resourceLoader->offerRequest(request);
    }

    static gboolean seekData(GstAppSrc*, guint64 offset, gpointer data) {
        auto* shared = static_cast<Shared*>(data);
        StreamingThreadVisit visit(shared);
        std::lock_guard lock(shared->mutex);
        // Moves the position for the next needData; the seek itself asks for no bytes.
        shared->readOffset = static_cast<std::int64_t>(offset);
        return TRUE;
    }

    static void sourceSetup(GstElement*, GstElement* source, gpointer data) {
        auto* shared = static_cast<Shared*>(data);
        StreamingThreadVisit visit(shared);
        if (!GST_IS_APP_SRC(source)) return;
        auto* appsrc = GST_APP_SRC(source);
        gst_app_src_set_stream_type(appsrc, GST_APP_STREAM_TYPE_RANDOM_ACCESS);
        // A known size together with random access lets a demuxer jump to an index at the end of
        // the resource.
        gst_app_src_set_size(appsrc, shared->contentLength);
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = needData;
        callbacks.seek_data = seekData;
        // The callbacks borrow the shared state without a reference. retire holds it until the
        // pipeline has stopped.
        gst_app_src_set_callbacks(appsrc, &callbacks, shared, nullptr);
    }

    // ---- Frames (streaming thread) ----

    static GstFlowReturn deliver(GstSample* sample, Shared* shared) {
        StreamingThreadVisit visit(shared);
        // A pull gives null at the end of the stream or while the sink is stopping, which is not
        // an error of the flow.
        if (!sample) return GST_FLOW_OK;
        std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs;
        {
            std::lock_guard lock(shared->mutex);
            // Works on a copy so that conversion and pushFrame run without the mutex, and the main
            // thread can add or remove outputs meanwhile.
            outputs = shared->outputs;
        }
        // One converted frame per format, made when an output first needs it and then shared by
        // the outputs of that format.
        PixelBufferPtr nv12, rgba;
        for (const auto& output : outputs) {
            auto& frame = output->pixelFormat() == PixelBuffer::Format::RGBA ? rgba : nv12;
            if (!frame) frame = pixelBufferFromSample(sample, output->pixelFormat());
            output->pushFrame(frame);
        }
        // Pulling handed over a reference, which is released here.
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
    static GstFlowReturn newSample(GstAppSink* sink, gpointer data) {
        return deliver(gst_app_sink_pull_sample(sink), static_cast<Shared*>(data));
    }
    static GstFlowReturn newPreroll(GstAppSink* sink, gpointer data) {
        return deliver(gst_app_sink_pull_preroll(sink), static_cast<Shared*>(data));
    }

    // ---- Bus (main thread) ----

    static gboolean busMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // The locked item keeps this Impl alive through the message, even if a handler drops its
        // last other reference.
        if (auto item = impl->owner.lock()) impl->handle(*item, message);
        return G_SOURCE_CONTINUE;
    }

    void handle(PlayerItem& item, GstMessage* message) {
        auto pipeline = shared->pipeline;
        // Empty after stop, so a message that still comes through is ignored.
        if (!pipeline) return;
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            const std::string text = error && error->message ? error->message : "The media could not be played.";
            if (error) g_error_free(error);
            g_free(debug);
            item.setStatus(PlayerItemStatus::Failed, mediaError(text));
            stop();
            break;
        }
        case GST_MESSAGE_ASYNC_DONE:
            // Flushing seeks also produce async-done; the flag lets the opening steps run once.
            if (!prerolled) {
                // Set ahead of the steps below, because seek would otherwise store the time again
                // and applyState would stay at paused.
                prerolled = true;
                // Set once the pipeline has prerolled: playbin sets the
                // sink's offset itself (from its own audio/video offset)
                // while it builds its chains.
                g_object_set(shared->pipeline->videoSink, "ts-offset",
                             -static_cast<gint64>(kVideoFramesAhead.count() * GST_SECOND), nullptr);
                stopOpeningLimit();
                readStreams(item);
                if (pendingSeek) {
                    auto time = *pendingSeek;
                    pendingSeek.reset();
                    seek(time);
                }
                // Comes after the tracks, size, duration and stored seek, so a handler that hears
                // of readiness finds them in place.
                item.setStatus(PlayerItemStatus::ReadyToPlay);
                // A local file may send no buffering message at all, so keeping up is announced
                // here unless buffering is under way.
                if (!buffering) item.setBuffering(true, item.bufferFull_, false);
                applyState();
            }
            break;
        case GST_MESSAGE_DURATION_CHANGED:
            if (prerolled) readDuration(item);
            break;
        case GST_MESSAGE_BUFFERING: {
            gint percent = 0;
            gst_message_parse_buffering(message, &percent);
            // At 40 percent the item is neither full nor empty and the pipeline pauses; at 100 it
            // is full, and likely to keep up if prerolled. The pipeline's state is touched when
            // this flag flips, not at each percentage.
            const bool nowBuffering = percent < 100;
            item.setBuffering(!nowBuffering && prerolled, percent >= 100, percent == 0);
            if (nowBuffering != buffering) {
                buffering = nowBuffering;
                applyState();
            }
            break;
        }
        case GST_MESSAGE_EOS:
            // Reports one end per run through the media; a seek clears the flag, so the end can be
            // reached again.
            if (!ended) {
                ended = true;
                item.didPlayToEnd();
            }
            break;
        default:
            break;
        }
    }

    // When the pipeline gives no duration, as for a live stream, the item's duration becomes
    // indefinite.
    void readDuration(PlayerItem& item) {
        gint64 duration = -1;
        auto pipeline = shared->pipeline;
        if (pipeline && gst_element_query_duration(pipeline->playbin, GST_FORMAT_TIME, &duration) && duration >= 0)
            item.setDuration(timeFromClockTime(static_cast<GstClockTime>(duration)));
        else
            item.setDuration(MediaTime::indefinite());
    }

    // Tracks first: observers of the duration may read them.
    void readStreams(PlayerItem& item) {
        auto* playbin = shared->pipeline->playbin;
        gint videoCount = 0, audioCount = 0;
        g_object_get(playbin, "n-video", &videoCount, "n-audio", &audioCount, nullptr);
        std::vector<AssetTrack> tracks;
        Size size;
        for (gint i = 0; i < videoCount; ++i) {
            AssetTrack track;
            track.trackID = i + 1;
            track.mediaType = kMediaTypeVideo;
            GstPad* pad = nullptr;
            // The signal returns a pad with a reference of its own, and the caps query below does
            // the same; both are released after reading.
            g_signal_emit_by_name(playbin, "get-video-pad", i, &pad);
            if (pad) {
                if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
                    GstVideoInfo info;
                    if (gst_video_info_from_caps(&info, caps)) {
                        double width = GST_VIDEO_INFO_WIDTH(&info);
                        // Non-square pixels are scaled to display width: 720 pixels with a pixel
                        // aspect ratio of 64:45 become 1024.
                        if (GST_VIDEO_INFO_PAR_N(&info) > 0 && GST_VIDEO_INFO_PAR_D(&info) > 0)
                            width = width * GST_VIDEO_INFO_PAR_N(&info) / GST_VIDEO_INFO_PAR_D(&info);
                        track.naturalSize = {width, static_cast<double>(GST_VIDEO_INFO_HEIGHT(&info))};
                    }
                    gst_caps_unref(caps);
                }
                gst_object_unref(pad);
            }
            // With several video streams, the last one with a usable size sets the presentation
            // size; with none it stays at its default.
            if (track.naturalSize.width > 0 && track.naturalSize.height > 0) size = track.naturalSize;
            tracks.push_back(track);
        }
        for (gint i = 0; i < audioCount; ++i) {
            AssetTrack track;
            // Audio numbering continues after video: one video and two audio streams get the ids
            // 1, 2 and 3.
            track.trackID = videoCount + i + 1;
            track.mediaType = kMediaTypeAudio;
            tracks.push_back(track);
        }
        item.asset_->setTracks(std::move(tracks));
        item.setPresentationSize(size);
        readDuration(item);
    }

    void seek(const MediaTime& time) {
        auto pipeline = shared->pipeline;
        if (!pipeline) return;
        // The pipeline cannot seek reliably before preroll, so the time waits there; a newer
        // request replaces an older one.
        if (!prerolled) {
            pendingSeek = time;
            return;
        }
        // Times before the start are moved to zero.
        const double seconds = std::max(0.0, time.seconds());
        ended = false;
        // Outputs drop frames from the old position before the pipeline starts to deliver those of
        // the new one.
        for (const auto& output : outputsCopy()) output->flush();
        gst_element_seek_simple(pipeline->playbin, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                static_cast<gint64>(seconds * GST_SECOND));
        // The target serves as the current time for as long as the pipeline cannot answer a
        // position query.
        lastPosition = MediaTime::make(static_cast<std::int64_t>(seconds * GST_SECOND), kNanosecondTimescale);
    }

    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputsCopy() {
        std::lock_guard lock(shared->mutex);
        return shared->outputs;
    }

    // Gives an output a clock that maps a host time to item time. It holds the pipeline weakly, so
    // an output does not keep a retired pipeline alive, and answers with an invalid time once it
    // is gone.
    void attachClock(const std::shared_ptr<PlayerItemVideoOutput>& output) {
        std::weak_ptr<Pipeline> weakPipeline = shared->pipeline;
        output->setItemClock([weakPipeline](double hostTime) {
            auto pipeline = weakPipeline.lock();
            if (!pipeline) return MediaTime::invalid();
            const MediaTime position = pipeline->position();
            if (!position.isValid()) return position;
            GstState state = GST_STATE_NULL;
            // A timeout of zero reads the current state without waiting for a change in progress.
            gst_element_get_state(pipeline->playbin, &state, nullptr, 0);
            // While playing, the position is carried forward to the asked moment: at position 5.0,
            // a host time 0.016 seconds ahead gives 5.016. While paused it stays at 5.0, and a
            // host time in the past does not move it back.
            const double ahead = state == GST_STATE_PLAYING ? hostTime - Clock::current()->monotonic() : 0.0;
            return MediaTime::withSeconds(position.seconds() + std::max(0.0, ahead), kNanosecondTimescale);
        });
    }

    void build(PlayerItem& item) {
        const auto& url = item.asset_->URL();
        auto* playbin = gst_element_factory_make("playbin", nullptr);
        auto* videoSink = gst_element_factory_make("appsink", nullptr);
        auto* audioSink = gst_element_factory_make("fakesink", nullptr);
        if (!playbin || !videoSink || !audioSink) {
            // New elements carry a floating reference. Sinking it first makes it an ordinary one,
            // which the unref then releases.
            for (auto* element : {playbin, videoSink, audioSink})
                if (element) gst_object_unref(gst_object_ref_sink(element));
            item.setStatus(PlayerItemStatus::Failed, mediaError("The media framework is not available."));
            return;
        }
        auto pipeline = std::make_shared<Pipeline>();
        // Our own references, beside those playbin takes on its sinks; ~Pipeline releases them.
        pipeline->playbin = GST_ELEMENT(gst_object_ref_sink(playbin));
        pipeline->videoSink = GST_ELEMENT(gst_object_ref_sink(videoSink));
        shared->pipeline = pipeline;

        GstCaps* caps = gst_caps_from_string("video/x-raw,format=NV12");
        // With sync the sink releases pictures by the pipeline's clock. At most two wait there,
        // and a full queue drops the oldest so that a slow reader does not block decoding.
        g_object_set(videoSink, "caps", caps, "sync", TRUE, "max-buffers", 2u, "drop", TRUE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks sinkCallbacks{};
        sinkCallbacks.new_sample = newSample;
        sinkCallbacks.new_preroll = newPreroll;
        // Registered before the state change below, so the first prerolled picture is delivered
        // too.
        gst_app_sink_set_callbacks(GST_APP_SINK(videoSink), &sinkCallbacks, shared.get(), nullptr);
        // No sound device here: the sound is rendered, in time, into a sink that drops it.
        g_object_set(audioSink, "sync", TRUE, nullptr);
        g_object_set(playbin, "video-sink", videoSink, "audio-sink", audioSink, nullptr);
        // No subtitles or visualisations.
        g_object_set(playbin, "flags", 0x1 | 0x2 | 0x10 | 0x100, nullptr);  // video, audio, soft volume, buffering

        if (item.asset_->usesResourceLoader()) {
            g_signal_connect(playbin, "source-setup", G_CALLBACK(sourceSetup), shared.get());
            g_object_set(playbin, "uri", "appsrc://", nullptr);
        } else {
            // http and https go through HTTPMediaSource, file through the file source.
            g_object_set(playbin, "uri", url->absoluteString().c_str(), nullptr);
        }
        g_object_set(playbin, "volume", item.effectiveVolume(), nullptr);
        // Outputs added before the pipeline existed had no clock to use; addOutput leaves that to
        // this loop.
        for (const auto& output : outputsCopy()) attachClock(output);

        GstBus* bus = gst_element_get_bus(playbin);
        // The watch and the timer below get a raw pointer to this Impl, which holds because stop
        // removes both before the Impl goes.
        busWatch = gst_bus_add_watch(bus, busMessage, this);
        gst_object_unref(bus);
        // The limit runs from here, so the time a resource loader takes to answer for the content
        // information does not count.
        openingLimit = g_timeout_add_seconds(kOpeningLimitSeconds, openingLimitReached, this);
        publishToStreamingThreads(shared.get());
        PipelineStopper::track(playbin);
        // Paused makes the pipeline open the media and decode a first picture. Going on to playing
        // is left to applyState.
        if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
            // The error itself follows on the bus.
        }
    }

    // A resource served by the app: its type and length come first.
    void askContentInformation(PlayerItem& item) {
        std::weak_ptr<PlayerItem> weakItem = owner;
        AssetResourceLoadingRequest::Reader reader;
        reader.finished = [weakItem](const std::optional<Error>& error) {
            // Moves to the main thread, where the item's state lives, whichever thread the loader
            // answers on. The item is held weakly, so it may go away while the request is open.
            DispatchQueue::main()->async([weakItem, error] {
                auto item = weakItem.lock();
                if (!item || !item->impl_) return;
                item->impl_->contentInformationArrived(*item, error);
            });
        };
        // Kept in a member so that stop can cancel it and contentInformationArrived can read the
        // answer from it.
        informationRequest = AssetResourceLoadingRequest::create(item.asset_->URL(), true, std::make_pair(0LL, 2LL),
                                                                 std::move(reader));
        shared->resourceLoader->offerRequest(informationRequest);
    }

    void contentInformationArrived(PlayerItem& item, const std::optional<Error>& error) {
        // Taken out of the member, so a second arrival finds nothing and returns.
        auto request = std::move(informationRequest);
        if (!request) return;
        if (error) {
            item.setStatus(PlayerItemStatus::Failed, *error);
            return;
        }
        const auto length = request->contentInformationRequest()->contentLength();
        if (length <= 0) {
            item.setStatus(PlayerItemStatus::Failed, mediaError("The resource has no content."));
            return;
        }
        // Stored before build, because sourceSetup and needData read it on streaming threads once
        // the pipeline starts.
        shared->contentLength = length;
        build(item);
    }
};

PlayerItemPtr PlayerItem::create(URLPtr url) { return createWithAsset(URLAsset::create(std::move(url))); }

PlayerItemPtr PlayerItem::createWithAsset(std::shared_ptr<URLAsset> asset) {
    // The constructor dereferences the asset, so a null one is replaced by an asset made without a
    // URL.
    if (!asset) asset = URLAsset::create(nullptr);
    auto item = std::make_shared<PlayerItem>(std::move(asset));
    // Can't be done in the constructor, where no shared pointer to the item exists yet. Without it
    // bus messages would find no item and be dropped.
    item->impl_->owner = item;
    return item;
}

PlayerItem::PlayerItem(std::shared_ptr<URLAsset> asset) : asset_(std::move(asset)), impl_(std::make_unique<Impl>()) {
    impl_->shared->self = impl_->shared;
    impl_->shared->resourceLoader = asset_->resourceLoader();
    impl_->shared->url = asset_->URL();
}

// Defined here, where Impl is a complete type, as its unique_ptr needs for deletion.
PlayerItem::~PlayerItem() = default;

MediaTime PlayerItem::currentTime() const {
    // Falls back to the last known position when the query fails, during a seek for example, or
    // when the pipeline is gone after a failure. The time then holds still instead of turning
    // invalid.
    if (impl_->prerolled && impl_->shared->pipeline) {
        const MediaTime position = impl_->shared->pipeline->position();
        if (position.isValid()) impl_->lastPosition = position;
    }
    return impl_->lastPosition;
}

void PlayerItem::setAudioMix(std::shared_ptr<AudioMix> mix) {
    assertIsMainThread();
    audioMix_ = std::move(mix);
    // Without a pipeline the mix is only stored; build reads effectiveVolume when it makes one.
    if (impl_->shared->pipeline) g_object_set(impl_->shared->pipeline->playbin, "volume", effectiveVolume(), nullptr);
}

// Multiplies the player's volume by that of the mix's first entry, held to 0..1: 0.5 with a mix
// volume of 0.4 gives 0.2. Further entries are not used.
double PlayerItem::effectiveVolume() const {
    double volume = outputVolume_;
    if (audioMix_ && !audioMix_->inputParameters.empty())
        volume *= std::clamp(static_cast<double>(audioMix_->inputParameters.front().volume), 0.0, 1.0);
    return volume;
}

void PlayerItem::addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    if (!output) return;
    {
        std::lock_guard lock(impl_->shared->mutex);
        auto& outputs = impl_->shared->outputs;
        // Adding an output twice has no effect, so it gets each frame once.
        if (std::find(outputs.begin(), outputs.end(), output) != outputs.end()) return;
        outputs.push_back(output);
    }
    auto pipeline = impl_->shared->pipeline;
    // Before the pipeline exists the output is only listed, and build attaches its clock.
    if (!pipeline) return;
    impl_->attachClock(output);
    // The latest picture decoded before the output came (the prerolled one
    // of a paused item, say) is handed over at once.
    GstSample* sample = nullptr;
    // Reading the property gives a new reference to the sample, or null when nothing has been
    // decoded yet.
    if (pipeline->videoSink) g_object_get(pipeline->videoSink, "last-sample", &sample, nullptr);
    if (!sample) return;
    output->pushFrame(pixelBufferFromSample(sample, output->pixelFormat()));
    gst_sample_unref(sample);
}

void PlayerItem::removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output) {
    {
        // A streaming thread that copied the list just before this may still push a frame to the
        // removed output.
        std::lock_guard lock(impl_->shared->mutex);
        auto& outputs = impl_->shared->outputs;
        outputs.erase(std::remove(outputs.begin(), outputs.end(), output), outputs.end());
    }
    if (output) output->setItemClock(nullptr);
}

std::vector<std::shared_ptr<PlayerItemVideoOutput>> PlayerItem::outputs() const { return impl_->outputsCopy(); }

void PlayerItem::setChangeHandler(ChangeHandler handler) { changeHandler_ = std::move(handler); }

void PlayerItem::setEndHandler(EndHandler handler) { endHandler_ = std::move(handler); }

void PlayerItem::setOutputVolume(double volume) {
    outputVolume_ = volume;
    if (impl_->shared->pipeline) g_object_set(impl_->shared->pipeline->playbin, "volume", effectiveVolume(), nullptr);
}

void PlayerItem::setPlaying(bool playing) {
    if (impl_->wantsPlaying == playing) return;
    // Recorded even when no pipeline exists; applyState then does nothing here and acts on it
    // after preroll.
    impl_->wantsPlaying = playing;
    impl_->applyState();
}

void PlayerItem::seekToTime(const MediaTime& time) {
    assertIsMainThread();
    if (!time.isValid()) return;
    impl_->seek(time);
}

void PlayerItem::prepare() {
    assertIsMainThread();
    // Preparing happens once per item, so an item put back into a player keeps its pipeline, and a
    // failed one is not opened again.
    if (impl_->prepared) return;
    impl_->prepared = true;
    ensureGStreamer();
    const auto& url = asset_->URL();
    if (!url || !url->scheme()) {
        // Reported on a later turn, like every other change of the item.
        std::weak_ptr<PlayerItem> weakSelf = std::static_pointer_cast<PlayerItem>(shared_from_this());
        DispatchQueue::main()->async([weakSelf] {
            if (auto self = weakSelf.lock())
                self->setStatus(PlayerItemStatus::Failed, mediaError("The item has no URL to play."));
        });
        return;
    }
    if (asset_->usesResourceLoader()) impl_->askContentInformation(*this);
    else impl_->build(*this);
}

void PlayerItem::setStatus(PlayerItemStatus status, std::optional<Error> error) {
    // A repeated status is ignored together with its error, so the first failure's error is the
    // one kept.
    if (status == status_) return;
    status_ = status;
    error_ = std::move(error);
    // A failed item is neither likely to keep up nor full. These changes go out before "status",
    // but their handlers already find the failed status and its error.
    if (status == PlayerItemStatus::Failed) setBuffering(false, false, bufferEmpty_);
    changed("status");
}

void PlayerItem::setDuration(MediaTime duration) {
    if (duration == duration_) return;
    duration_ = duration;
    changed("duration");
}

void PlayerItem::setBuffering(bool likelyToKeepUp, bool bufferFull, bool bufferEmpty) {
    const bool keepUpChanged = likelyToKeepUp != likelyToKeepUp_;
    const bool fullChanged = bufferFull != bufferFull_;
    const bool emptyChanged = bufferEmpty != bufferEmpty_;
    // The three values are stored before a handler runs, so a handler for one of them does not
    // read stale values of the others.
    likelyToKeepUp_ = likelyToKeepUp;
    bufferFull_ = bufferFull;
    bufferEmpty_ = bufferEmpty;
    if (keepUpChanged) changed("playbackLikelyToKeepUp");
    if (fullChanged) changed("playbackBufferFull");
    if (emptyChanged) changed("playbackBufferEmpty");
}

void PlayerItem::setPresentationSize(Size size) {
    if (size == presentationSize_) return;
    presentationSize_ = size;
    changed("presentationSize");
}

void PlayerItem::didPlayToEnd() {
    // The handler comes before the notification, so the player has already set its rate to zero
    // when observers hear of the end. Calling a copy lets the handler replace or clear endHandler_
    // while it runs.
    if (auto handler = endHandler_) handler();
    NotificationCenter::defaultCenter()->post(kPlayerItemDidPlayToEndTimeNotification, shared_from_this());
}

void PlayerItem::changed(const std::string& property) {
    // Copied for the same reason: a handler may swap the player's item, which clears
    // changeHandler_ during the call.
    if (auto handler = changeHandler_) handler(property);
}

} // namespace platform
