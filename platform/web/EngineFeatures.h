#pragma once
// EngineFeatures: the engine's web features that every engine view goes
// without, because they run a page's script, or work for it, outside the
// page's own web process or after the page has gone, where no budget or
// watch of the page's sees it: service workers (a registration outlives its
// page, and its script runs in a process of the engine's choosing, across
// every later page of the origin), shared workers (a process of their own,
// shared by the origin's pages), and what rides on them or reaches across
// pages (background fetch, push, notifications, web locks, broadcast
// channels). Dedicated workers stay: they run in the page's own process and
// end with it, so the page's CPU and memory count them.
//
// Each is switched off with the engine's own feature settings, so a page sees
// no such interface at all (a script that tries one fails at once, in the
// page, as on an engine without it). docs/architecture.md lists them.
//
// Main thread only, like the engine views themselves.
#include <span>

typedef struct _WebKitSettings WebKitSettings;

namespace platform {

class EngineFeatures {
public:
    struct Feature {
        const char* identifier;  // the engine's name of the feature (webkit_feature_get_identifier)
        const char* why;         // what it would let a page do beyond its own process or life
    };
    // The features switched off, each with its reason.
    static std::span<const Feature> switchedOff();
    // Switches them off in `settings` (a feature the engine does not know is
    // left alone: it has nothing to switch off).
    static void restrictSettings(WebKitSettings* settings);
    // Whether the engine knows the feature `identifier`.
    static bool engineKnows(const char* identifier);
};

} // namespace platform
