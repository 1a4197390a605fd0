#include "platform/web/EngineRefusals.h"

#include <array>
#include <webkit2/webkit2.h>

namespace platform {

namespace {

std::array<unsigned, static_cast<std::size_t>(EngineRefusals::Kind::Count)> refused{};

gboolean refuse(EngineRefusals::Kind kind) {
    ++refused[static_cast<std::size_t>(kind)];
    return TRUE;  // handled: the engine's own handler, which would show its UI, never runs
}

// The engine's handler runs a print dialog in a loop of its own.
gboolean onPrint(::WebKitWebView*, WebKitPrintOperation*, gpointer) { return refuse(EngineRefusals::Kind::Print); }

// A file input reads no file: the page hears its chooser cancelled.
gboolean onFileChooser(::WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    return refuse(EngineRefusals::Kind::FileChooser);
}

gboolean onColorChooser(::WebKitWebView*, WebKitColorChooserRequest* request, gpointer) {
    webkit_color_chooser_request_cancel(request);
    return refuse(EngineRefusals::Kind::ColorChooser);
}

// A select keeps its choice; its menu is closed before it opens.
gboolean onOptionMenu(::WebKitWebView*, WebKitOptionMenu* menu, GdkEvent*, GdkRectangle*, gpointer) {
    webkit_option_menu_close(menu);
    return refuse(EngineRefusals::Kind::OptionMenu);
}

// The page still hears its "contextmenu" event; the engine's menu is not shown.
gboolean onContextMenu(::WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return refuse(EngineRefusals::Kind::ContextMenu);
}

// A server asking for credentials gets none, as when nobody answers its
// challenge on the phone: the page it sends with its refusal loads. The
// engine's own handler would draw a password dialog into the view and hold
// the load until someone typed.
gboolean onAuthenticate(::WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_authenticate(request, nullptr);
    return refuse(EngineRefusals::Kind::Credentials);
}

// Every permission is refused, pointer lock too (which the engine would grant).
gboolean onPermission(::WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return refuse(EngineRefusals::Kind::Permission);
}

gboolean onPermissionQuery(::WebKitWebView*, WebKitPermissionStateQuery* query, gpointer) {
    webkit_permission_state_query_finish(query, WEBKIT_PERMISSION_STATE_DENIED);
    return refuse(EngineRefusals::Kind::PermissionQuery);
}

// Only a page granted notifications gets this far, and none is granted.
gboolean onNotification(::WebKitWebView*, WebKitNotification* notification, gpointer) {
    webkit_notification_close(notification);
    return refuse(EngineRefusals::Kind::Notification);
}

// The engine would make the app's window fill the screen. Unreachable while
// the settings leave the full-screen API out (restrictSettings).
gboolean onFullscreen(::WebKitWebView*, gpointer) { return refuse(EngineRefusals::Kind::Fullscreen); }

} // namespace

void EngineRefusals::connect(_WebKitWebView* engineView) {
    gpointer view = engineView;
    g_signal_connect(view, "print", G_CALLBACK(onPrint), nullptr);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), nullptr);
    g_signal_connect(view, "run-color-chooser", G_CALLBACK(onColorChooser), nullptr);
    g_signal_connect(view, "show-option-menu", G_CALLBACK(onOptionMenu), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
    g_signal_connect(view, "authenticate", G_CALLBACK(onAuthenticate), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), nullptr);
    g_signal_connect(view, "query-permission-state", G_CALLBACK(onPermissionQuery), nullptr);
    g_signal_connect(view, "show-notification", G_CALLBACK(onNotification), nullptr);
    g_signal_connect(view, "enter-fullscreen", G_CALLBACK(onFullscreen), nullptr);
}

void EngineRefusals::restrictSettings(WebKitSettings* settings) {
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
}

unsigned EngineRefusals::refusedCount(Kind kind) { return refused[static_cast<std::size_t>(kind)]; }

} // namespace platform
