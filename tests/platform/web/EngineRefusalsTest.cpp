#include "WebTestSupport.h"

#include "platform/dispatch/Timer.h"
#include "platform/foundation/Text.h"
#include "platform/testing/LoopbackServer.h"
#include "platform/web/EngineRefusals.h"

#include <gtk/gtk.h>
#include <ostream>
#include <utility>

using namespace platform;
using namespace webtest;
using platform::testing::LoopbackServer;
using platform::testing::Route;

namespace {

// Watches, from the GLib main context that the main run loop pumps, for what
// an engine default does: a window of its own shown (noted by type and
// hidden, which also ends a dialog's own loop, so a default that runs one
// fails the test instead of holding it), or a loop run inside the main
// loop's own dispatch.
class EngineDefaultsWatch {
public:
    EngineDefaultsWatch() : source_(g_timeout_add(10, &EngineDefaultsWatch::check, this)) {}
    ~EngineDefaultsWatch() { g_source_remove(source_); }
    EngineDefaultsWatch(const EngineDefaultsWatch&) = delete;
    EngineDefaultsWatch& operator=(const EngineDefaultsWatch&) = delete;

    std::string windowsShown;
    bool innerLoopRan = false;

private:
    static gboolean check(gpointer data) {
        auto* self = static_cast<EngineDefaultsWatch*>(data);
        if (g_main_depth() > 1) self->innerLoopRan = true;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next) {
            auto* window = GTK_WIDGET(item->data);
            if (GTK_IS_OFFSCREEN_WINDOW(window) || !gtk_widget_get_visible(window)) continue;
            self->windowsShown += std::string(G_OBJECT_TYPE_NAME(window)) + " ";
            gtk_widget_hide(window);
        }
        g_list_free(toplevels);
        return G_SOURCE_CONTINUE;
    }
    guint source_;
};

// FocusedClick: a click on a view that has the keyboard focus, as an app's
// view does once a person uses it (the engine asks for pointer lock only then).
enum class Gesture { None, Click, RightClick, FocusedClick };

// A press and release of a mouse button over the page's top left corner, as
// a person's: the page runs its handlers with a user gesture.
void press(_WebKitWebView* engineView, Gesture gesture) {
    if (gesture == Gesture::None) return;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(engineView));
    ASSERT_TRUE(window);
    if (gesture == Gesture::FocusedClick) {
        GdkEvent* focus = gdk_event_new(GDK_FOCUS_CHANGE);
        focus->focus_change.window = GDK_WINDOW(g_object_ref(window));
        focus->focus_change.in = TRUE;
        gtk_widget_send_focus_change(GTK_WIDGET(engineView), focus);
        gdk_event_free(focus);
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = event->button.x_root = 20;
        event->button.y = event->button.y_root = 20;
        event->button.button = gesture == Gesture::RightClick ? GDK_BUTTON_SECONDARY : GDK_BUTTON_PRIMARY;
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// A page asks the engine for something that would open a window or wait on
// a person; it tells what it heard back through a "zmsg:" navigation.
struct RefusalCase {
    const char* name;
    // "CHALLENGE" stands for the address of a server asking for credentials,
    // "ELSEWHERE" for that of a page that tells "left" as it loads.
    const char* page;
    Gesture gesture;
    // None: not counted among the refusals (absent, or a script dialog, which the view answers).
    std::optional<EngineRefusals::Kind> refusal;
    const char* heard;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kPageStart =
    "<style>#target { position: absolute; left: 0; top: 0; width: 200px; height: 100px; }</style>"
    "<script>function tell(what) { location.href = 'zmsg:' + what; }</script>";

class EngineRefusalTest : public WebViewTest, public ::testing::WithParamInterface<RefusalCase> {
protected:
    void SetUp() override {
        WebViewTest::SetUp();
        if (IsSkipped()) return;
        view = WebKitWebView::create(Rect(0, 0, 300, 200));
        ASSERT_TRUE(view);
        view->setNavigationDelegate(navigation);
        Route challenge;
        challenge.status = 401;
        challenge.contentType = "text/html";
        challenge.body = "<title>refused</title>";
        challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"ads\"");
        server.route("/challenge", challenge);
        Route elsewhere = Route::text("<script>location.href = 'zmsg:left';</script>");
        elsewhere.contentType = "text/html";
        server.route("/elsewhere", elsewhere);
    }
    void TearDown() override {
        if (ticker) ticker->invalidate();
    }
    // Counts the main run loop's turns from now on.
    void startTicking() {
        ticker = Timer::create(Seconds(0.01), true, [this](const std::shared_ptr<Timer>&) { ++ticks; });
        RunLoop::main().addTimer(ticker, kRunLoopCommonModes);
    }
    std::string heard() const {
        const NavigationAction* told = navigation->find("zmsg:");
        return told ? told->request.URLString().substr(5) : "";
    }

    LoopbackServer server;
    std::shared_ptr<RecordingNavigationDelegate> navigation = std::make_shared<RecordingNavigationDelegate>();
    std::shared_ptr<WebKitWebView> view;
    std::shared_ptr<Timer> ticker;
    unsigned ticks = 0;
};

// Each request is refused by the platform layer (the engine's own handler
// never runs: no window, no loop of its own), the page hears its refusal and
// goes on, and so does the app's main loop.
TEST_P(EngineRefusalTest, IsRefusedWhileTheAppGoesOn) {
    const RefusalCase& c = GetParam();
    EngineDefaultsWatch watch;
    startTicking();
    const unsigned refusedBefore = c.refusal ? EngineRefusals::refusedCount(*c.refusal) : 0;

    std::string page = std::string(kPageStart) + c.page;
    for (const auto& [placeholder, path] : {std::pair{"CHALLENGE", "/challenge"}, {"ELSEWHERE", "/elsewhere"}})
        page = platform::replacingOccurrences(std::move(page), placeholder, server.url(path));
    view->loadHTMLStringBaseURL(page, URL::create("http://localhost/refusals"));
    ASSERT_TRUE(testing_runMainUntil([&] { return !navigation->events.empty() && navigation->events.back() == "finish"; }));
    press(view->core()->engineView(), c.gesture);

    ASSERT_TRUE(testing_runMainUntil([&] { return !heard().empty(); })) << "the page heard nothing back; windows shown: " << watch.windowsShown;
    EXPECT_EQ(heard(), c.heard);
    if (c.refusal) {
        EXPECT_EQ(EngineRefusals::refusedCount(*c.refusal), refusedBefore + 1);
    }
    // The page still runs script, and the main loop still turns.
    std::optional<Value> answer;
    view->evaluateJavaScriptCompletionHandler("6 * 7", [&](Value value, std::optional<Error>) { answer = value; });
    ASSERT_TRUE(testing_runMainUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->integerValue(), 42);
    const unsigned ticked = ticks;
    ASSERT_TRUE(testing_runMainUntil([&] { return ticks >= ticked + 3; }));
    EXPECT_EQ(watch.windowsShown, "");
    EXPECT_FALSE(watch.innerLoopRan);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, EngineRefusalTest,
    ::testing::Values(
        RefusalCase{"Print", "<script>window.print(); tell('printed');</script>", Gesture::None,
                    EngineRefusals::Kind::Print, "printed"},
        RefusalCase{"FileChooser",
                    "<input id=target type=file oncancel=\"tell('cancel')\" onchange=\"tell('chosen')\">",
                    Gesture::Click, EngineRefusals::Kind::FileChooser, "cancel"},
        // The chooser is asked for after the click's handlers ran.
        RefusalCase{"ColorChooser",
                    "<input id=target type=color value='#102030' "
                    "onclick=\"setTimeout(function () { tell('kept' + target.value.substring(1)); }, 100)\">",
                    Gesture::Click, EngineRefusals::Kind::ColorChooser, "kept102030"},
        RefusalCase{"OptionMenu",
                    "<select id=target onmousedown=\"setTimeout(function () { tell('kept-' + target.value); }, 100)\">"
                    "<option>first<option>second</select>",
                    Gesture::Click, EngineRefusals::Kind::OptionMenu, "kept-first"},
        RefusalCase{"ContextMenu", "<div id=target oncontextmenu=\"tell('contextmenu')\">ad</div>", Gesture::RightClick,
                    EngineRefusals::Kind::ContextMenu, "contextmenu"},
        RefusalCase{"Credentials", "<iframe id=target src='CHALLENGE' onload=\"tell('framed')\"></iframe>",
                    Gesture::None, EngineRefusals::Kind::Credentials, "framed"},
        // Script dialogs are answered at once, as nobody there to answer
        // them would: the engine's own dialog would hold the page until
        // someone did.
        RefusalCase{"Confirm", "<script>tell(confirm('Leave?') ? 'confirmed' : 'declined');</script>", Gesture::None,
                    std::nullopt, "declined"},
        RefusalCase{"Prompt", "<script>tell('answer-' + prompt('Name?', 'ad'));</script>", Gesture::None, std::nullopt,
                    "answer-null"},
        // A page that asks before it is left is left all the same.
        RefusalCase{"BeforeUnload",
                    "<div id=target onclick=\"location.href = 'ELSEWHERE'\">ad</div>"
                    "<script>addEventListener('beforeunload', function (e) { e.preventDefault(); "
                    "e.returnValue = 'Stay?'; return 'Stay?'; });</script>",
                    Gesture::Click, std::nullopt, "left"},
        // No second engine view: even with a click, a new window is none.
        RefusalCase{"WindowOpen",
                    "<div id=target onclick=\"tell(window.open('ELSEWHERE', '_blank') === null ? 'none' : 'opened')\">"
                    "ad</div>",
                    Gesture::Click, std::nullopt, "none"},
        // The one permission the engine grants on its own.
        RefusalCase{"PointerLock",
                    "<div id=target onclick=\"if (!target.requestPointerLock) { tell('absent'); return; } "
                    "document.onpointerlockchange = function () { tell('locked'); }; "
                    "document.onpointerlockerror = function () { tell('refused'); }; "
                    "target.requestPointerLock();\">ad</div>",
                    Gesture::FocusedClick, EngineRefusals::Kind::Permission, "refused"},
        RefusalCase{"Geolocation",
                    "<script>navigator.geolocation.getCurrentPosition(function () { tell('located'); },"
                    " function (e) { tell('error' + e.code); });</script>",
                    Gesture::None, EngineRefusals::Kind::Permission, "error1"},
        // The engine shows a page "prompt" for "denied", as for one never asked.
        RefusalCase{"PermissionQuery",
                    "<script>navigator.permissions.query({name: 'geolocation'}).then(function (s) { tell(s.state); "
                    "});</script>",
                    Gesture::None, EngineRefusals::Kind::PermissionQuery, "prompt"},
        RefusalCase{"Fullscreen",
                    "<div id=target onclick=\"if (!target.requestFullscreen) tell('absent'); else "
                    "target.requestFullscreen().then(function () { tell('full'); }, function () { tell('refused'); "
                    "})\">ad</div>",
                    Gesture::Click, std::nullopt, "absent"},
        RefusalCase{"Camera",
                    "<div id=target onclick=\"if (!navigator.mediaDevices) tell('absent'); else "
                    "navigator.mediaDevices.getUserMedia({video: true}).then(function () { tell('camera'); }, "
                    "function () { tell('refused'); })\">ad</div>",
                    Gesture::Click, std::nullopt, "absent"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

} // namespace
