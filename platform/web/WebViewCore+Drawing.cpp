// WebViewCore: the view's picture. Its size in the display server (bounded
// by what the X server and the web process back), its background, and
// snapshots of what it shows, retried until they have the view's size and
// bounded like an evaluation's answer.
#include "platform/web/WebViewCore+Internal.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// A snapshot that comes back at the view's previous size (the page has not
// yet been given the new one: the resize is still on its way to the web
// process) is made again after a pause, a bounded number of times.
constexpr int kSnapshotSizeRetries = 40;
constexpr unsigned kSnapshotRetryMilliseconds = 25;

// The display server backs a window with drawables of at most this many
// pixels a side; a larger window ends the whole process with an X error.
constexpr int kLargestDrawableLength = 32767;
// The most pixels a view is backed with (64 MB a picture: the display server
// and the web process each keep one). A view of 32767 × 32767 pixels (4 GB)
// ends the web process, and every page of the process with it.
constexpr double kLargestDrawableArea = 1 << 24;

// The widget's lengths in whole pixels for a size in points at the widget's
// scale: at least one, and no more than the display server and the web
// process back; a larger size shrinks, first each side on its own, then both
// alike. A page asked for at a larger size (an ad's size, a page's content
// height) is laid out at the smaller one and what lies beyond is not drawn.
std::pair<int, int> widgetLengths(Size points, int scale) {
    scale = std::max(1, scale);
    const double largest = std::floor(static_cast<double>(kLargestDrawableLength) / scale);
    auto length = [largest](double value) { return value >= 1 ? std::min(std::floor(value), largest) : 1.0; };
    double width = length(points.width), height = length(points.height);
    const double area = width * height * scale * scale;
    if (area > kLargestDrawableArea) {
        const double shrink = std::sqrt(kLargestDrawableArea / area);
        width = std::max(1.0, std::floor(width * shrink));
        height = std::max(1.0, std::floor(height * shrink));
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

} // namespace

void WebViewCore::snapshot(SnapshotCompletion completion) {
    // A page that loops holds its process: a picture is not drawn either.
    auto answered = std::make_shared<bool>(false);
    watchForAnswer(answered);
    auto pending = std::make_shared<SnapshotCompletion>(std::move(completion));
    // A picture is handed over in memory of its own, which the engine drops
    // as it does a large script result (see lostAnswerMilliseconds): it
    // fails then, and an answer after that is ignored.
    auto bound = detail::AnswerBound::arm([pending] {
        if (auto done = std::exchange(*pending, nullptr))
            done(nullptr, Error::withDescription(kWebEngineErrorDomain, 3, "The snapshot was never answered."));
    });
    takeSnapshot(
        [answered, pending, bound](std::shared_ptr<WebSnapshot> image, std::optional<Error> error) {
            *answered = true;
            bound->answered();
            if (auto done = std::exchange(*pending, nullptr)) done(std::move(image), std::move(error));
        },
        kSnapshotSizeRetries);
}

bool WebViewCore::snapshotHasCurrentSize(cairo_surface_t* surface) const {
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return true;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(view_));
    const auto [width, height] = widgetLengths(size_, scale);
    return cairo_image_surface_get_width(surface) == width * scale &&
           cairo_image_surface_get_height(surface) == height * scale;
}

void WebViewCore::takeSnapshot(SnapshotCompletion completion, int retriesLeft) {
    struct Attempt {
        std::weak_ptr<WebViewCore> core;
        SnapshotCompletion completion;
        int retriesLeft;
    };
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
        transparentBackground_ ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Attempt> attempt(static_cast<Attempt*>(data));
            GError* error = nullptr;
            cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(asEngineWebView(source), result, &error);
            auto core = attempt->core.lock();
            if (surface && core && attempt->retriesLeft > 0 && !core->snapshotHasCurrentSize(surface)) {
                cairo_surface_destroy(surface);
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, kSnapshotRetryMilliseconds,
                    [](gpointer data) -> gboolean {
                        auto* next = static_cast<Attempt*>(data);
                        if (auto core = next->core.lock())
                            core->takeSnapshot(std::move(next->completion), next->retriesLeft - 1);
                        else
                            next->completion(nullptr, Error::withDescription(kWebEngineErrorDomain, 3,
                                                                             "The web view went away."));
                        return G_SOURCE_REMOVE;
                    },
                    attempt.release(), [](gpointer data) { delete static_cast<Attempt*>(data); });
                return;
            }
            std::shared_ptr<WebSnapshot> image;
            std::optional<Error> failure;
            if (surface) {
                image = std::make_shared<WebSnapshot>(surface);
                cairo_surface_destroy(surface);
            } else {
                failure = Error::withDescription(kWebEngineErrorDomain, 3,
                                                 error && error->message ? error->message : "No snapshot was made.");
            }
            if (error) g_error_free(error);
            attempt->completion(image, failure);
        },
        new Attempt{weak_from_this(), std::move(completion), retriesLeft});
}

std::shared_ptr<WebSnapshot> WebViewCore::snapshotSynchronously(double timeoutSeconds, Error* error) {
    struct State {
        bool done = false;
        std::shared_ptr<WebSnapshot> image;
        std::optional<Error> failure;
    };
    auto state = std::make_shared<State>();
    snapshot([state](std::shared_ptr<WebSnapshot> image, std::optional<Error> failure) {
        state->done = true;
        state->image = std::move(image);
        state->failure = std::move(failure);
    });
    if (!awaitAnswer([&] { return state->done; }, timeoutSeconds)) {
        setError(error, Error::withDescription(kWebEngineErrorDomain, 3, "The snapshot timed out."));
        return nullptr;
    }
    if (state->failure) setError(error, *state->failure);
    return state->image;
}

void WebViewCore::setDrawsTransparentBackground(bool transparent) {
    transparentBackground_ = transparent;
    GdkRGBA color{1, 1, 1, 1};
    if (transparent) color = GdkRGBA{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &color);
}

void WebViewCore::setSize(Size size) {
    size_ = size;
    const auto [width, height] = widgetLengths(size, gtk_widget_get_scale_factor(GTK_WIDGET(view_)));
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

} // namespace platform
