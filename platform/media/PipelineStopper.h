#pragma once
// PipelineStopper: stops the media pipelines, each on a thread of its own,
// and keeps them from outliving the process.
//
// Stopping a pipeline waits for its streaming threads, which the main thread
// never does: an item hands its pipeline over here when it goes, and a thread
// of its own waits for a seek or an opening under way to settle (at most a
// second), sets the pipeline to NULL and drops it. A pipeline that never stops
// costs only that thread.
//
// No pipeline runs on once the process ends. Its streaming threads would go
// on choosing elements and loading their plugins while the dynamic loader
// runs the libraries' finalisers; a plugin loaded after GObject's had run
// makes the loader run GObject's initialiser a second time, which aborts
// ("cannot register existing fundamental type"). So the first pipeline
// tracked registers an exit handler, which runs before those finalisers: it
// stops every pipeline still running (an item the app still holds) and waits
// for every stop under way, up to kPipelineStopExitBound.
//
// Threading: every function may be called from any thread.
#include "platform/dispatch/Seconds.h"

#include <cstddef>
#include <functional>

using GstElement = struct _GstElement;

namespace platform {

// How long the process's end waits for its pipelines to stop: the settling
// of a seek or an opening (a second) and the stop itself, with room for a
// busy machine (the stops a test process left took 0.7 to 1.1 s under the
// thread sanitizer). A pipeline that takes longer is left to its thread, and
// the process ends, saying so.
inline constexpr Seconds kPipelineStopExitBound{10};

class PipelineStopper {
public:
    // A pipeline about to start, taken with a reference of its own: it is
    // stopped when the process ends at the latest.
    static void track(GstElement* pipeline);
    // Stops a tracked pipeline on a thread of its own, then runs
    // `whenStopped` on that thread and releases it before the stop counts as
    // done. A pipeline stopped already, or never tracked, has it run at once.
    static void stop(GstElement* pipeline, std::function<void()> whenStopped);
    // Stops every pipeline still tracked, then waits up to `bound` until no
    // stop is under way; true when none is. The process's end does this.
    static bool stopAll(Seconds bound);
    // How many pipelines are tracked or stopping.
    static std::size_t pipelineCount();
};

} // namespace platform
