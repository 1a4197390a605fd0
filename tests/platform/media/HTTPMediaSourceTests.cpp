// The media pipelines' HTTP source on its own: it is the element GStreamer
// picks for http addresses, and a byte seek hands on the resource's bytes
// from that offset, whether the server answers the range or sends the whole
// body again.
#include "platform/media/HTTPMediaSource.h"
#include "platform/testing/LoopbackServer.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

namespace {

constexpr GstClockTime kReadBound = 60 * GST_SECOND;

struct Reading {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    explicit Reading(const std::string& url) {
        gst_init(nullptr, nullptr);
        platform::registerHTTPMediaSource();
        GstElement* source = gst_element_make_from_uri(GST_URI_SRC, url.c_str(), nullptr, nullptr);
        EXPECT_TRUE(source);
        if (source) {
            EXPECT_STREQ(G_OBJECT_TYPE_NAME(source), "KestraneHTTPSrc");
        }
        pipeline = gst_pipeline_new(nullptr);
        sink = gst_element_factory_make("appsink", nullptr);
        g_object_set(sink, "sync", FALSE, nullptr);
        gst_bin_add_many(GST_BIN(pipeline), source, sink, nullptr);
        gst_element_link(source, sink);
    }
    ~Reading() {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
    // Everything from the current position to the end.
    std::string readToEnd() {
        std::string bytes;
        while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), kReadBound)) {
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                bytes.append(reinterpret_cast<const char*>(map.data), map.size);
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
        return bytes;
    }
};

TEST(HTTPMediaSource, AByteSeekReadsFromThereWhetherOrNotTheServerAnswersRanges) {
    std::string body;
    for (int i = 0; i < 40000; ++i) body += static_cast<char>('a' + i % 26);
    platform::testing::LoopbackServer server;
    platform::testing::Route ranged = platform::testing::Route::text(body);
    server.route("/ranged", ranged);
    platform::testing::Route whole;  // chunked: the server ignores the range and sends it all
    whole.chunks = {platform::testing::Route::Chunk(body)};
    server.route("/whole", whole);
    for (const char* path : {"/ranged", "/whole"}) {
        SCOPED_TRACE(path);
        Reading reading(server.url(path));
        ASSERT_NE(gst_element_set_state(reading.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        ASSERT_EQ(gst_element_get_state(reading.pipeline, nullptr, nullptr, kReadBound), GST_STATE_CHANGE_SUCCESS);
        ASSERT_TRUE(gst_element_seek_simple(reading.pipeline, GST_FORMAT_BYTES, GST_SEEK_FLAG_FLUSH, 30001));
        gst_element_set_state(reading.pipeline, GST_STATE_PLAYING);
        const auto read = reading.readToEnd();
        EXPECT_EQ(read.size(), body.size() - 30001);
        EXPECT_TRUE(read == body.substr(30001)) << "the bytes from the offset on";
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().header("Range").value_or(""), "bytes=30001-");
        server.clearRequests();
    }
}

} // namespace
