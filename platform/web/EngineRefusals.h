#pragma once
// EngineRefusals: what the engine would do for a page on its own that opens a
// window or waits on a person — print and its dialog, file and colour
// choosers, option and context menus, credential dialogs, permission prompts,
// notifications, full screen, the camera and microphone — refused for every
// engine view, so that a page can never take the app's window or hold its
// main loop. Script alerts are not among them: the view's owner answers those
// (WebViewCore::Events::alert). docs/architecture.md lists each signal and
// what is done with it.
//
// Main thread only, like the engine views themselves.
#include <cstddef>

struct _WebKitWebView;  // the engine's view (its C name would clash with ours)
typedef struct _WebKitSettings WebKitSettings;

namespace platform {

class EngineRefusals {
public:
    // What a page asked for and was refused.
    enum class Kind : std::size_t {
        Print,
        FileChooser,
        ColorChooser,
        OptionMenu,
        ContextMenu,
        Credentials,
        Permission,       // geolocation, notifications, pointer lock, media, storage access...
        PermissionQuery,  // answered "denied" (which a page reads as "prompt")
        Notification,
        Fullscreen,
        Count
    };

    // Connects the refusals to the view, for its whole life.
    static void connect(_WebKitWebView* view);
    // Turns off what is better absent than refused: full screen (the page
    // sees no full-screen API instead of an element that never fills the
    // screen) and capture devices (a camera request the engine would leave
    // unanswered).
    static void restrictSettings(WebKitSettings* settings);
    // How many requests of the kind the views of this process refused.
    static unsigned refusedCount(Kind kind);
};

} // namespace platform
