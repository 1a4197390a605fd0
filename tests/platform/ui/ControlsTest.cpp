/*
 * Drives controls and alerts through touches on a window or direct calls, and checks which
 * callbacks fire, in what order, and what state they leave. Tests place views in a 320 by 480 key
 * window, so the frame chosen in a test decides what a tap hits. Callbacks write into local
 * counters, strings or vectors that are compared afterwards. Alert views answer within the call,
 * while alert controllers need the main loop to run. The last tests use no window: they load image
 * files from a bundle directory or read pixels from snapshots.
 */
#include "platform/foundation/Bundle.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace platform;
using platform::testing::runMainUntil;

namespace {
// GoogleTest builds a new fixture for each test, so subviews do not carry over. The application is
// reset before the window becomes key, so the reset cannot undo that.
struct ControlsTest : ::testing::Test {
    std::shared_ptr<Window> window = Window::create({0, 0, 320, 480});
    void SetUp() override {
        Application::sharedApplication()->resetForTesting();
        window->makeKeyAndVisible();
    }
};
} // namespace

// Content is looked up for the exact combination of state bits, and the normal content stands in
// when that combination has none.
TEST_F(ControlsTest, ButtonStatesAndTapActions) {
    auto button = Button::buttonWithType(ButtonType::Custom);
    button->setFrame({10, 10, 100, 40});
    window->addSubview(button);
    auto normal = Image::filled({10, 10}, Color::redColor());
    auto selected = Image::filled({10, 10}, Color::greenColor());
    button->setImageForState(normal, ControlStateNormal);
    button->setImageForState(selected, ControlStateSelected);
    button->setTitleForState("Torch", ControlStateNormal);
    EXPECT_EQ(button->currentImage(), normal);
    button->setSelected(true);
    EXPECT_EQ(button->currentImage(), selected);
    EXPECT_EQ(button->currentTitle(), "Torch");  // falls back to the normal title
    button->setEnabled(false);
    // Disabling adds a bit and keeps the selected one, so the lookup key is now the pair, and the
    // image set for selected alone no longer matches.
    EXPECT_EQ(button->state(), ControlStateSelected | ControlStateDisabled);
    EXPECT_EQ(button->currentImage(), normal);  // nothing set for disabled+selected: the normal image

    std::vector<std::string> events;
    button->addAction([&](const ControlPtr&) { events.push_back("up"); }, ControlEventTouchUpInside);
    button->addAction([&](const ControlPtr&) { events.push_back("down"); }, ControlEventTouchDown);
    window->tap({20, 20});
    EXPECT_TRUE(events.empty());  // disabled
    button->setEnabled(true);
    window->tap({20, 20});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
    // The touch-down action still fires and takes the log from two entries to three; a fourth
    // would mean the lift had counted.
    auto t = window->touchDown({20, 20});
    window->touchUp(t, {300, 300});  // lifted outside: no action
    EXPECT_EQ(events.size(), 3u);
    button->removeTargetActionForControlEvents(nullptr, ControlEventAllEvents);
    EXPECT_EQ(button->actionCount(), 0u);
}

TEST_F(ControlsTest, TargetActionHoldsTheTargetWeakly) {
    struct Target : Object {
        int hits = 0;
        void hit(const ObjectPtr&) { ++hits; }
    };
    auto button = Button::buttonWithType(ButtonType::System);
    auto target = std::make_shared<Target>();
    button->addTargetActionForControlEvents(target, &Target::hit, ControlEventTouchUpInside);
    button->sendActionsForControlEvents(ControlEventTouchUpInside);
    EXPECT_EQ(target->hits, 1);
    std::weak_ptr<Target> weak = target;
    // This was the last strong reference outside the button, so expiry proves the button holds
    // none. The later send then finds no target and must pass quietly.
    target.reset();
    EXPECT_TRUE(weak.expired());
    button->sendActionsForControlEvents(ControlEventTouchUpInside);  // no crash
}

TEST_F(ControlsTest, SegmentedControlSelection) {
    auto control = SegmentedControl::create({"1x", "2x", "4x"});
    // Three segments share 300 points, 100 each: x 250 falls in index 2 and x 50 in index 0. The
    // tap height of 110 lies within the frame's 100 to 130.
    control->setFrame({0, 100, 300, 30});
    window->addSubview(control);
    int changes = 0;
    control->addAction([&](const ControlPtr&) { ++changes; }, ControlEventValueChanged);
    EXPECT_EQ(control->selectedSegmentIndex(), kSegmentedControlNoSegment);
    control->setSelectedSegmentIndex(1);  // from code: no action
    EXPECT_EQ(changes, 0);
    window->tap({250, 110});
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    EXPECT_EQ(changes, 1);
    window->tap({250, 110});  // the selected segment again: nothing
    EXPECT_EQ(changes, 1);
    control->setEnabledForSegmentAtIndex(false, 0);
    window->tap({50, 110});
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    // With three segments the highest index is 2, so 7 is out of range; it clears the selection
    // rather than being clamped to the last segment.
    control->setSelectedSegmentIndex(7);
    EXPECT_EQ(control->selectedSegmentIndex(), kSegmentedControlNoSegment);
    control->insertSegmentWithTitleAtIndexAnimated("8x", 3, false);
    EXPECT_EQ(control->numberOfSegments(), 4u);
    EXPECT_EQ(control->titleForSegmentAtIndex(3), "8x");
    EXPECT_EQ(control->titleForSegmentAtIndex(9), "");
}

TEST_F(ControlsTest, LabelScrollToolbarAndSpinner) {
    auto label = Label::create();
    label->setText("Hello");
    label->setFont(Font::systemFontOfSize(20));
    const Size natural = label->intrinsicContentSize();
    EXPECT_GT(natural.width, 20);
    EXPECT_GT(natural.height, 15);
    label->setText("");
    EXPECT_EQ(label->intrinsicContentSize(), (Size{0, 0}));

    auto scroll = ScrollView::create({0, 0, 100, 100});
    scroll->setContentSize({100, 300});
    auto inside = View::create({0, 150, 10, 10});
    scroll->addSubview(inside);
    scroll->setContentOffset({0, 120});
    // Content moves against the offset: the child's y of 150 less the offset of 120 gives 30. The
    // scroll view has no parent here, so the view passed is null.
    EXPECT_EQ(inside->convertPointToView({0, 0}, scroll->superview().get()), (Point{0, 30}));
    // The largest offset is content size less visible size, so y stops at 300 - 100 = 200 and x at
    // 100 - 100 = 0. Negative offsets stop at zero.
    EXPECT_EQ(scroll->clampedOffset({0, 500}), (Point{0, 200}));
    EXPECT_EQ(scroll->clampedOffset({-5, -5}), (Point{0, 0}));

    auto toolbar = Toolbar::create({0, 400, 320, 44});
    window->addSubview(toolbar);
    int done = 0, cancelled = 0;
    // The flexible space has a null handler and takes the width the other items leave, 320 - 88 =
    // 232 points, which pushes Done to the right.
    toolbar->setItems({
        BarButtonItem::createWithBarButtonSystemItem(BarButtonSystemItem::Cancel, [&](const BarButtonItemPtr&) { ++cancelled; }),
        BarButtonItem::createWithBarButtonSystemItem(BarButtonSystemItem::FlexibleSpace, nullptr),
        BarButtonItem::createWithTitle("Done", BarButtonItemStyle::Done, [&](const BarButtonItemPtr&) { ++done; }),
    });
    const auto rects = toolbar->itemRects();
    EXPECT_EQ(rects[1].width(), 320 - 88);
    window->tap({300, 420});
    window->tap({160, 420});  // the flexible space
    window->tap({20, 420});
    EXPECT_EQ(done, 1);
    EXPECT_EQ(cancelled, 1);
    toolbar->items()[2]->setEnabled(false);
    window->tap({300, 420});
    EXPECT_EQ(done, 1);

    auto spinner = ActivityIndicatorView::create(ActivityIndicatorViewStyle::Gray);
    EXPECT_TRUE(spinner->isHidden());
    spinner->startAnimating();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
}

namespace {
struct AlertRecorder : AlertViewDelegate {
    std::vector<std::string> calls;
    void alertViewClickedButtonAtIndex(AlertView&, long i) override { calls.push_back("clicked " + std::to_string(i)); }
    void willPresentAlertView(AlertView&) override { calls.push_back("willPresent"); }
    void didPresentAlertView(AlertView&) override { calls.push_back("didPresent"); }
    void alertViewWillDismissWithButtonIndex(AlertView&, long i) override {
        calls.push_back("willDismiss " + std::to_string(i));
    }
    // Queries the alert during the callback, so it must still know its buttons after dismissal. In
    // a Later/Yes alert, index 1 gets the suffix and index 0 does not.
    void alertViewDidDismissWithButtonIndex(AlertView& a, long i) override {
        calls.push_back("didDismiss " + std::to_string(i) + (i == a.firstOtherButtonIndex() ? " other" : ""));
    }
};
} // namespace

TEST_F(ControlsTest, AlertViewButtonsAndDelegate) {
    auto delegate = std::make_shared<AlertRecorder>();
    auto alert = AlertView::create("Remove ads", "Would you like…?", delegate, "Later", {"Yes"});
    EXPECT_EQ(alert->numberOfButtons(), 2);
    EXPECT_EQ(alert->cancelButtonIndex(), 0);
    EXPECT_EQ(alert->firstOtherButtonIndex(), 1);
    alert->show();
    alert->show();
    ASSERT_EQ(AlertView::visibleAlertViews().size(), 1u);
    // The whole sequence has run by the time the call returns: the log is compared without running
    // the main loop. The click is reported before dismissal starts.
    EXPECT_TRUE(alert->tapButtonWithTitle("Yes"));
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"willPresent", "didPresent", "clicked 1", "willDismiss 1",
                                                         "didDismiss 1 other"}));
    EXPECT_TRUE(AlertView::visibleAlertViews().empty());
    alert->tapButtonAtIndex(0);  // no longer visible
    EXPECT_EQ(delegate->calls.size(), 5u);

    // An index of -1 means there is no such button. A cancel button takes index 0 and the others
    // follow it; without one the others begin at 0.
    struct Cases {
        std::optional<std::string> cancel;
        std::vector<std::string> others;
        long cancelIndex, firstOther;
    } cases[] = {
        {std::nullopt, {"A", "B"}, -1, 0},
        {"OK", {}, 0, -1},
        {std::nullopt, {}, -1, -1},
    };
    for (const auto& c : cases) {
        auto a = AlertView::create("t", "m", nullptr, c.cancel, c.others);
        EXPECT_EQ(a->cancelButtonIndex(), c.cancelIndex);
        EXPECT_EQ(a->firstOtherButtonIndex(), c.firstOther);
        EXPECT_EQ(a->buttonTitleAtIndex(5), "");
    }
    // A system cancel without an alertViewCancel implementation clicks the cancel button.
    auto other = AlertView::create("Whoops!", "Sorry", delegate, "OK", {});
    other->show();
    // Drops the callbacks logged so far, leaving just what the cancel causes. With no other
    // buttons firstOtherButtonIndex is -1, so index 0 gets no suffix.
    delegate->calls.clear();
    other->cancel();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked 0", "willDismiss 0", "didDismiss 0"}));
}

TEST_F(ControlsTest, AlertControllerIsPresentedAndAnswered) {
    auto root = ViewController::create();
    window->setRootViewController(root);
    auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle("Title", "Message",
                                                                                AlertControllerStyle::Alert);
    std::string chosen;
    alert->addAction(AlertAction::actionWithTitleStyleHandler("OK", AlertActionStyle::Default,
                                                              [&](const AlertActionPtr& a) { chosen = a->title(); }));
    auto disabled = AlertAction::actionWithTitleStyleHandler("Never", AlertActionStyle::Destructive,
                                                             [&](const AlertActionPtr&) { chosen = "never"; });
    disabled->setEnabled(false);
    alert->addAction(disabled);
    bool shown = false;
    // The alert counts as visible as soon as this returns, but answers are taken only once the
    // completion has run, hence the wait on shown.
    root->presentViewControllerAnimatedCompletion(alert, true, [&] { shown = true; });
    EXPECT_EQ(AlertController::visibleAlertController(), alert);
    EXPECT_FALSE(alert->tapActionWithTitle("Never"));
    // While it comes it takes no tap (its dismissal could not start): nothing is answered.
    EXPECT_FALSE(alert->tapActionWithTitle("OK"));
    ASSERT_TRUE(runMainUntil([&] { return shown; }));
    EXPECT_EQ(chosen, "");
    // True means the tap was accepted; the handler is then waited for on the main loop. Once it
    // has run the alert is already gone, as the null check needs no further wait.
    EXPECT_TRUE(alert->tapActionWithTitle("OK"));
    ASSERT_TRUE(runMainUntil([&] { return chosen == "OK"; }));
    EXPECT_EQ(AlertController::visibleAlertController(), nullptr);
}

TEST(ImagesFromTheBundle, PreferTheDoubleScaleFile) {
    const std::string dir = platform::testing::containerDirectory() + "/Bundle";
    std::filesystem::create_directories(dir);
    auto write = [&](const std::string& name, const ImagePtr& image) {
        const Data png = image->pngData();
        std::ofstream(dir + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    };
    write("magnifier.png", Image::filled({4, 4}, Color::redColor()));
    // Eight pixels at scale 2 make 4 points, the same size as the single-scale file, so the scale
    // is what tells which file was loaded.
    write("magnifier@2x.png", Image::filled({8, 8}, Color::redColor()));
    write("plain.png", Image::filled({3, 3}, Color::redColor()));
    Bundle::setMainBundlePath(dir);
    auto two = Image::imageNamed("magnifier.png");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->scale(), 2);
    EXPECT_EQ(two->size(), (Size{4, 4}));
    auto plain = Image::imageNamed("plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->scale(), 1);
    EXPECT_EQ(Image::imageNamed("missing.png"), nullptr);
    EXPECT_EQ(Image::imageNamed("../etc/passwd"), nullptr);
    Bundle::setMainBundlePath("");
}

TEST(RenderControls, LabelAndButtonDrawTheirText) {
    auto label = Label::create({0, 0, 80, 30});
    label->setBackgroundColor(Color::whiteColor());
    label->setText("MMMM");
    label->setFont(Font::boldSystemFontOfSize(24));
    // At scale 1 a pixel is a point, so the loops cover the frame exactly. Counting dark pixels
    // avoids depending on exact glyph shapes.
    auto image = label->snapshotImage(1);
    int dark = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x)
            if (image->pixelColor(x, y)->red8() < 100) ++dark;
    EXPECT_GT(dark, 50);
    label->setText("");
    image = label->snapshotImage(1);
    EXPECT_EQ(image->pixelColor(10, 15)->red8(), 255);
}

TEST(RenderControls, TextViewDrawsEachLineBelowThePrevious) {
    auto textView = TextView::create({0, 0, 80, 80});
    textView->setBackgroundColor(Color::whiteColor());
    textView->setFont(Font::boldSystemFontOfSize(20));
    // Takes a new snapshot at each call, so it reflects the text set just before. A row is marked
    // when at least one of its 80 pixels is dark.
    auto darkRows = [&] {
        auto image = textView->snapshotImage(1);
        std::vector<bool> rows(80);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                if (image->pixelColor(x, y)->red8() < 100) rows[y] = true;
        return rows;
    };
    textView->setText("MMM");
    auto one = darkRows();
    textView->setText("MMM\nMMM");
    auto two = darkRows();
    // Searching from the bottom gives the number of rows without dark pixels under the text, or 80
    // if there is no text. A last dark row at y 20 gives 59 and one at y 44 gives 35, so a smaller
    // number means lower text.
    const int lastOne = static_cast<int>(std::find(one.rbegin(), one.rend(), true) - one.rbegin());
    const int lastTwo = static_cast<int>(std::find(two.rbegin(), two.rend(), true) - two.rbegin());
    ASSERT_LT(lastOne, 80) << "the first line is drawn";
    EXPECT_LT(lastTwo + 15, lastOne) << "the second line ends lower down";
    EXPECT_EQ(textView->className(), "UITextView");
}
