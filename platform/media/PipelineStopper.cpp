#include "platform/media/PipelineStopper.h"

#include <gst/gst.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

namespace {

// How long a pipeline being stopped may take to settle first (a seek
// finishing its flushes).
constexpr GstClockTime kSettleBeforeStop = GST_SECOND;

enum class PipelineState { Running, Stopping, Stopped };

struct TrackedPipeline {
    explicit TrackedPipeline(GstElement* element) : element(element) {}
    GstElement* element;  // a reference of our own
    PipelineState state = PipelineState::Running;
    std::vector<std::function<void()>> whenStopped;
};

struct Pipelines {
    std::mutex mutex;
    std::condition_variable noneLeft;
    std::list<TrackedPipeline> tracked;  // guarded by mutex

    // With the mutex held.
    std::list<TrackedPipeline>::iterator find(GstElement* element) {
        return std::find_if(tracked.begin(), tracked.end(),
                            [element](const TrackedPipeline& pipeline) { return pipeline.element == element; });
    }
};

// Never destroyed: stopping threads and the exit handler reach it while the
// process's static objects go.
Pipelines& pipelines() {
    static auto* state = new Pipelines;
    return *state;
}

void stopAtExit() {
    if (!PipelineStopper::stopAll(kPipelineStopExitBound))
        std::fprintf(stderr, "Media: a pipeline was still stopping when the process ended\n");
}

// Stops a pipeline marked Stopping, on a thread of its own.
void stopOnThreadOfItsOwn(GstElement* element) {
    std::thread([element] {
        // A flushing seek is carried out by the demuxer on a streaming
        // thread; stopped while its flush is still on the way, the decoder's
        // queue restarts an output thread that nothing stops again. Waiting
        // for the state change under way (a seek, an opening) to settle
        // keeps the two apart.
        gst_element_get_state(element, nullptr, nullptr, kSettleBeforeStop);
        gst_element_set_state(element, GST_STATE_NULL);
        auto& state = pipelines();
        std::vector<std::function<void()>> whenStopped;
        {
            std::lock_guard lock(state.mutex);
            auto it = state.find(element);
            it->state = PipelineState::Stopped;
            whenStopped = std::move(it->whenStopped);
        }
        for (auto& then : whenStopped) {
            then();
            then = nullptr;
        }
        {
            std::lock_guard lock(state.mutex);
            state.tracked.erase(state.find(element));
        }
        gst_object_unref(element);
        state.noneLeft.notify_all();
    }).detach();
}

} // namespace

void PipelineStopper::track(GstElement* element) {
    static std::once_flag exitHandler;
    std::call_once(exitHandler, [] { std::atexit(stopAtExit); });
    auto& state = pipelines();
    std::lock_guard lock(state.mutex);
    state.tracked.emplace_back(GST_ELEMENT(gst_object_ref(element)));
}

void PipelineStopper::stop(GstElement* element, std::function<void()> whenStopped) {
    auto& state = pipelines();
    {
        std::lock_guard lock(state.mutex);
        auto it = state.find(element);
        if (it != state.tracked.end() && it->state != PipelineState::Stopped) {
            it->whenStopped.push_back(std::move(whenStopped));
            if (it->state == PipelineState::Stopping) return;
            it->state = PipelineState::Stopping;
            stopOnThreadOfItsOwn(element);
            return;
        }
    }
    // Never started, or stopped already.
    if (whenStopped) whenStopped();
}

bool PipelineStopper::stopAll(Seconds bound) {
    auto& state = pipelines();
    std::unique_lock lock(state.mutex);
    for (auto& pipeline : state.tracked) {
        if (pipeline.state != PipelineState::Running) continue;
        pipeline.state = PipelineState::Stopping;
        stopOnThreadOfItsOwn(pipeline.element);
    }
    return state.noneLeft.wait_for(lock, bound, [&] { return state.tracked.empty(); });
}

std::size_t PipelineStopper::pipelineCount() {
    auto& state = pipelines();
    std::lock_guard lock(state.mutex);
    return state.tracked.size();
}

} // namespace platform
