// The least an app with a web view costs: the engine driven directly, with
// one offscreen view drawn as the platform draws its views, showing a small
// page, nothing of the SDK. bench/app_memory.py measures it beside the app's
// tour as the floor the app stands on. Run under xvfb-run; exits non-zero
// when the page does not load.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

namespace {

bool loaded = false;

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) loaded = true;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    // How long the view stays up once made, for the sampler (seconds).
    const unsigned seconds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 6;
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "settings", settings, nullptr));
    g_object_unref(settings);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_set_size_request(GTK_WIDGET(view), 320, 50);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    webkit_web_view_load_html(view, "<body><p>An ad</p><script>let shown = true;</script></body>", "http://floor.test/");
    g_timeout_add_seconds(seconds, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_main();
    gtk_widget_destroy(window);
    return loaded ? 0 : 1;
}
