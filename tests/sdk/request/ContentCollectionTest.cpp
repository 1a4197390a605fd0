// Content collection: the bounded queue of contents, the view-tree walk spread
// over main-queue turns (and a tree that changes under it), and the
// application's periodic walk on the manual clock over text views and a real
// web view's page text, which a page that does not answer leaves out.
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"
#include "platform/ui/Label.h"
#include "platform/ui/TextView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/UIKitWebView.h"
#include "platform/web/WebEngine.h"
#include "sdk/ad/DVAContent.h"
#include "sdk/ad/DVAContentHashing.h"
#include "sdk/ad/DVAContentQueue.h"
#include "sdk/ad/DVAViewHierarchyTraverser.h"
#include "sdk/foundation/DVAStartupTrigger.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using platform::testing::runMainUntil;

// A content of that walk whose score is the text's UTF-16 length plus the number.
DVAContentPtr contentOf(const std::string& text, std::uint32_t sequenceNumber) {
    auto content = DVAContent::createWithSequenceNumber(sequenceNumber);
    content->updateContentWithText(text);
    return content;
}

// ---- The queue ----

TEST(ContentQueueTest, AFullQueueDropsItsOldestAndCapacityZeroKeepsNothing) {
    auto queue = DVAContentQueue::createWithQueueSize(2);
    for (std::uint32_t number : {1u, 2u, 3u}) queue->enqueueContent(contentOf("Text number " + std::to_string(number), number));
    EXPECT_EQ(queue->sequenceNumbers(), (std::vector<std::uint32_t>{2, 3}));
    EXPECT_FALSE(queue->contentWithSequenceNumber(1));
    EXPECT_TRUE(queue->contentWithSequenceNumber(3));
    queue->enqueueContent(nullptr);
    EXPECT_EQ(queue->count(), 2u);

    auto none = DVAContentQueue::createWithQueueSize(0);
    none->enqueueContent(contentOf("Some text here", 1));
    EXPECT_EQ(none->count(), 0u);
    EXPECT_FALSE(none->fingerprintWithServedPenaltyDeduction());
}

TEST(ContentQueueTest, ANewContentPushesOutOlderOnesWithItsFingerprint) {
    auto queue = DVAContentQueue::createWithQueueSize(10);
    queue->enqueueContent(contentOf("The same screen text", 1));
    queue->enqueueContent(contentOf("Another screen text", 2));
    queue->enqueueContent(contentOf("The same screen text", 3));
    auto newest = contentOf("The same screen text", 4);
    queue->deduplicate(newest);
    queue->enqueueContent(newest);
    EXPECT_EQ(queue->sequenceNumbers(), (std::vector<std::uint32_t>{2, 4}));
    // An older content than the queued twin is the one that goes.
    auto older = contentOf("Another screen text", 1);
    queue->deduplicate(older);
    EXPECT_EQ(queue->sequenceNumbers(), (std::vector<std::uint32_t>{2, 4}));
    queue->deduplicate(nullptr);
    EXPECT_EQ(queue->count(), 2u);
}

TEST(ContentQueueTest, RequestsRotateOverTheBestScoresUntilNoneIsAboveZero) {
    auto queue = DVAContentQueue::createWithQueueSize(10);
    auto longer = contentOf(std::string(140, 'a') + " b", 8);  // 142 + 8 = 150
    auto equalFirst = contentOf(std::string(111, 'e'), 9);      // 111 + 9 = 120
    auto equalLater = contentOf(std::string(108, 'c') + " d", 10);  // 110 + 10 = 120
    ASSERT_EQ(longer->score(), 150);
    ASSERT_EQ(equalFirst->score(), 120);
    ASSERT_EQ(equalLater->score(), 120);
    queue->enqueueContent(longer);
    queue->enqueueContent(equalLater);
    queue->enqueueContent(equalFirst);
    EXPECT_EQ(queue->contentWithHighestScore(), longer);
    std::vector<std::string> served;
    while (auto fingerprint = queue->fingerprintWithServedPenaltyDeduction()) served.push_back(*fingerprint);
    // 150 → 50; of the equal scores the lower walk number first: 120 → 20, 120 → 20; then 50 → -50, 20 → -80, 20 → -80.
    const std::vector<std::string> expected{longer->fingerprint(),     equalFirst->fingerprint(), equalLater->fingerprint(),
                                            longer->fingerprint(),     equalFirst->fingerprint(), equalLater->fingerprint()};
    EXPECT_EQ(served, expected);
    EXPECT_EQ(longer->score(), -50);
    EXPECT_EQ(equalLater->score(), -80);
    EXPECT_FALSE(queue->contentWithHighestScore());
}

// ---- The walk ----

class TraverserTest : public ::testing::Test {
protected:
    // root {a {a1, a2}, b {b1}}
    void SetUp() override {
        for (const char* name : {"root", "a", "a1", "a2", "b", "b1"}) views_[name] = platform::View::create();
        views_["root"]->addSubview(views_["a"]);
        views_["root"]->addSubview(views_["b"]);
        views_["a"]->addSubview(views_["a1"]);
        views_["a"]->addSubview(views_["a2"]);
        views_["b"]->addSubview(views_["b1"]);
    }
    std::string nameOf(const platform::ViewPtr& view) const {
        for (const auto& [name, candidate] : views_) {
            if (candidate == view) return name;
        }
        return "?";
    }
    // Walks from the root; the visits (and anything they log) go into `log`.
    void walk(std::function<void(const std::string&)> onVisit = {}) {
        done_.reset();
        traverser_->traverseViewTraversalBlockCompletionBlock(
            views_["root"],
            [this, onVisit](const platform::ViewPtr& view, std::int32_t sequenceNumber) {
                sequenceNumbers_.push_back(sequenceNumber);
                log_.push_back(nameOf(view));
                if (onVisit) onVisit(log_.back());
            },
            [this](bool finished) { done_ = finished; });
    }

    std::shared_ptr<DVAViewHierarchyTraverser> traverser_ = DVAViewHierarchyTraverser::create();
    std::map<std::string, platform::ViewPtr> views_;
    std::vector<std::string> log_;
    std::vector<std::int32_t> sequenceNumbers_;
    std::optional<bool> done_;
};

TEST_F(TraverserTest, VisitsRootFirstThenFrontMostSubviewsEachInATurnOfItsOwn) {
    std::vector<std::string> turns;
    walk([&](const std::string& name) {
        turns.push_back(name);
        // A block queued during a visit runs before the next visit.
        if (name == "root") platform::DispatchQueue::main()->async([&] { turns.push_back("queued during root"); });
    });
    EXPECT_TRUE(traverser_->traversing());
    // A second walk while the first is under way is refused.
    std::optional<bool> refused;
    traverser_->traverseViewTraversalBlockCompletionBlock(
        views_["root"], [](const platform::ViewPtr&, std::int32_t) { ADD_FAILURE() << "a refused walk visits"; },
        [&](bool finished) { refused = finished; });
    ASSERT_TRUE(runMainUntil([&] { return done_.has_value() && refused.has_value(); }, 60.0));
    EXPECT_FALSE(*refused);
    EXPECT_TRUE(*done_);
    EXPECT_FALSE(traverser_->traversing());
    EXPECT_EQ(turns, (std::vector<std::string>{"root", "queued during root", "b", "b1", "a", "a2", "a1"}));
    EXPECT_EQ(sequenceNumbers_, std::vector<std::int32_t>(6, 1));

    walk();
    ASSERT_TRUE(runMainUntil([&] { return done_.has_value(); }, 60.0));
    EXPECT_EQ(sequenceNumbers_.back(), 2);
    EXPECT_EQ(traverser_->sequenceNumber(), 2);
}

TEST_F(TraverserTest, AWalkWithoutRootOrBlocksHearsFalseOnALaterTurn) {
    std::vector<bool> answers;
    auto completion = [&](bool finished) { answers.push_back(finished); };
    auto visit = [](const platform::ViewPtr&, std::int32_t) { ADD_FAILURE() << "no view is visited"; };
    traverser_->traverseViewTraversalBlockCompletionBlock(nullptr, visit, completion);
    traverser_->traverseViewTraversalBlockCompletionBlock(views_["root"], nullptr, completion);
    traverser_->traverseViewTraversalBlockCompletionBlock(views_["root"], visit, nullptr);
    EXPECT_TRUE(answers.empty()) << "not from inside the call";
    ASSERT_TRUE(runMainUntil([&] { return answers.size() == 2; }, 60.0));
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(traverser_->sequenceNumber(), 0);
    EXPECT_FALSE(traverser_->traversing());
}

TEST_F(TraverserTest, ATreeChangedDuringTheWalkIsWalkedAsItWasWhereItsViewsStillExist) {
    auto added = platform::View::create();
    walk([&](const std::string& name) {
        if (name != "root") return;
        views_["b"]->removeFromSuperview();
        views_.erase("b");           // gone before its visit: skipped, and its subview with it
        views_["b1"]->removeFromSuperview();
        views_["a2"]->removeFromSuperview();  // out of the tree but alive: still visited
        views_["root"]->addSubview(added);    // not collected: next walk
    });
    ASSERT_TRUE(runMainUntil([&] { return done_.has_value(); }, 60.0));
    EXPECT_TRUE(*done_);
    EXPECT_EQ(log_, (std::vector<std::string>{"root", "b1", "a", "a2", "a1"}));

    views_["added"] = added;
    log_.clear();
    walk();
    ASSERT_TRUE(runMainUntil([&] { return done_.has_value(); }, 60.0));
    EXPECT_EQ(log_, (std::vector<std::string>{"root", "added", "a", "a1"}));
}

// ---- The application's collection ----

class ContentCollectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto defaults = platform::UserDefaults::standard();
        for (const char* key : {kDVAContentQueueMaximumCapacityKey, kDVATraversalIntervalKey}) defaults->removeObjectForKey(key);
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        DVAContentHashing::setContentWalkObserverForTesting([this](const DVAContentPtr& content, bool queued) {
            std::lock_guard lock(mutex_);
            walks_.push_back({content, queued});
        });
    }
    void TearDown() override {
        hashing_->stopContentHashing();
        DVAContentHashing::setContentWalkObserverForTesting({});
    }

    struct Walk {
        DVAContentPtr content;
        bool queued;
    };
    std::size_t walkCount() {
        std::lock_guard lock(mutex_);
        return walks_.size();
    }
    Walk walk(std::size_t index) {
        std::lock_guard lock(mutex_);
        return walks_.at(index);
    }
    // Lets the clock pass one interval and waits for the walk it starts.
    Walk tick(double seconds = 10.0) {
        const std::size_t before = walkCount();
        clock_.advance(platform::Seconds(seconds));
        EXPECT_TRUE(runMainUntil([&] { return walkCount() > before; }, 60.0));
        return walkCount() > before ? walk(before) : Walk{};
    }
    std::shared_ptr<platform::TextView> addTextView(const std::string& text) {
        auto view = platform::TextView::create({0, 0, 100, 100});
        view->setText(text);
        root_->view()->addSubview(view);
        return view;
    }
    // What a walk over the given texts, in visiting order, gives.
    static DVAContentPtr expected(const std::vector<std::string>& texts, std::uint32_t sequenceNumber) {
        auto content = DVAContent::createWithSequenceNumber(sequenceNumber);
        for (const std::string& text : texts) content->updateContentWithText(text);
        return content;
    }

    platform::testing::ManualClockScope clock_;
    std::shared_ptr<DVAContentHashing> hashing_ = DVAContentHashing::sharedInstance();
    std::shared_ptr<platform::Window> window_ = platform::Window::create();
    platform::ViewControllerPtr root_ = platform::ViewController::create();
    std::mutex mutex_;
    std::vector<Walk> walks_;
};

TEST_F(ContentCollectionTest, EachIntervalWalksTheScreenAndQueuesDistinctFingerprints) {
    hashing_->startContentHashing();
    ASSERT_TRUE(hashing_->isContentHashing());
    // Nothing to read: the walk's content is dropped.
    Walk empty = tick();
    ASSERT_TRUE(empty.content);
    EXPECT_FALSE(empty.queued);
    EXPECT_EQ(hashing_->contentQueue()->count(), 0u);

    auto label = platform::Label::create();
    label->setText("Labels are not read by the walk");
    root_->view()->addSubview(label);
    addTextView("Magnifier settings and zoom level");
    auto front = addTextView("Torch brightness\nshort\nMirror mode is off");
    Walk first = tick();
    EXPECT_TRUE(first.queued);
    EXPECT_EQ(first.content->sequenceNumber(), 2u);
    // Front-most first.
    auto reference = expected({"Torch brightness\nshort\nMirror mode is off", "Magnifier settings and zoom level"}, 2);
    EXPECT_EQ(first.content->fingerprint(), reference->fingerprint());
    EXPECT_EQ(first.content->score(), reference->score());

    // The same screen again: only the newer content stays.
    Walk again = tick();
    EXPECT_EQ(again.content->fingerprint(), first.content->fingerprint());
    EXPECT_EQ(hashing_->contentQueue()->sequenceNumbers(), (std::vector<std::uint32_t>{3}));

    front->setText("Something else entirely on screen");
    tick();
    EXPECT_EQ(hashing_->contentQueue()->sequenceNumbers(), (std::vector<std::uint32_t>{3, 4}));
    // An ad request takes the best (newest, longer) content and lowers its score.
    auto best = hashing_->contentQueue()->contentWithHighestScore();
    const std::int32_t before = best->score();
    EXPECT_EQ(hashing_->fingerprintWithServedPenaltyDeduction(), best->fingerprint());
    EXPECT_EQ(best->score(), before - 100);
}

TEST_F(ContentCollectionTest, AWebViewsPageTextIsReadThroughTheEngine) {
    platform::Error error;
    if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    auto webView = platform::UIKitWebView::create({0, 0, 320, 480}, &error);
    ASSERT_TRUE(webView) << error.description();
    webView->loadHTMLStringBaseURL(
        "<body><p>Alpha beta gamma delta epsilon</p><p style='display:none'>Hidden words are never shown</p>"
        "<p>Zeta eta theta iota</p><p id='late'></p>"
        "<script>document.getElementById('late').textContent = 'Written by the page script';</script></body>",
        nullptr);
    ASSERT_TRUE(runMainUntil([&] { return !webView->isLoading() && webView->request(); }, 60.0));
    root_->view()->addSubview(webView);

    hashing_->startContentHashing();
    Walk walk = tick();
    ASSERT_TRUE(walk.queued);
    auto reference = expected({"Alpha beta gamma delta epsilon\nZeta eta theta iota\nWritten by the page script"}, 1);
    EXPECT_EQ(walk.content->fingerprint(), reference->fingerprint());
    EXPECT_NE(walk.content->fingerprint(), expected({"Hidden words are never shown"}, 1)->fingerprint());
}

// A page is asked for its text without waiting for it: the walk takes what
// the other views gave, and ends without the text of a page that does not
// answer once its bound has passed on the clock.
TEST_F(ContentCollectionTest, APageThatDoesNotAnswerAddsNothingOnceItsBoundHasPassed) {
    platform::Error error;
    if (!platform::WebEngine::shared().start(&error)) GTEST_SKIP() << error.localizedDescription();
    auto webView = platform::UIKitWebView::create({0, 0, 320, 480}, &error);
    ASSERT_TRUE(webView) << error.description();
    webView->loadHTMLStringBaseURL("<body><p>Words of a page that never answers</p></body>", nullptr);
    ASSERT_TRUE(runMainUntil([&] { return !webView->isLoading() && webView->request(); }, 60.0));
    root_->view()->addSubview(webView);
    addTextView("Magnifier settings and zoom level");
    // The page waits in an alert until the test lets it go: it answers
    // nothing meanwhile, and the engine does not give its answer up within the test.
    std::function<void()> dismissAlert;
    platform::testing::HangGracePeriodScope hangCheck(platform::Seconds(600));
    webView->setAlertHandler([&](const std::string&, std::function<void()> completion) { dismissAlert = completion; });
    webView->evaluateJavaScriptCompletionHandler("alert('wait')");
    ASSERT_TRUE(runMainUntil([&] { return dismissAlert != nullptr; }, 60.0));

    hashing_->startContentHashing();
    const std::size_t before = walkCount();
    clock_.advance(10s);
    // The clock goes on as the main loop turns, until the walk gives up on the page.
    const bool walked = runMainUntil([&] {
        if (walkCount() > before) return true;
        clock_.advance(100ms);
        return false;
    }, 60.0);
    dismissAlert();
    ASSERT_TRUE(walked);
    EXPECT_EQ(walk(before).content->fingerprint(), expected({"Magnifier settings and zoom level"}, 1)->fingerprint());
}

TEST_F(ContentCollectionTest, SettingsAreReadAtEachStart) {
    struct Case {
        platform::Value capacity;
        std::uint32_t size;
    };
    const Case cases[] = {
        {platform::Value(), 10},
        {"3", 3},
        {"-3", 0},
        {"not a number", 0},
        {"99999999999", std::numeric_limits<std::uint32_t>::max()},
    };
    auto defaults = platform::UserDefaults::standard();
    for (const Case& c : cases) {
        if (c.capacity.isNull()) defaults->removeObjectForKey(kDVAContentQueueMaximumCapacityKey);
        else defaults->setObjectForKey(c.capacity, kDVAContentQueueMaximumCapacityKey);
        hashing_->startContentHashing();
        EXPECT_EQ(hashing_->contentQueue()->size(), c.size) << c.capacity.description();
        hashing_->stopContentHashing();
    }

    addTextView("Some text on the screen");
    defaults->setObjectForKey("2.5", kDVATraversalIntervalKey);
    hashing_->startContentHashing();
    EXPECT_EQ(tick(2.5).content->sequenceNumber(), 1u);
    hashing_->stopContentHashing();

    // An interval that is no positive number would walk without pause, one
    // past an hour would hardly walk: the default holds.
    for (const char* interval : {"0", "-4", "nan", "1e12"}) {
        SCOPED_TRACE(interval);
        defaults->setObjectForKey(interval, kDVATraversalIntervalKey);
        const std::size_t before = walkCount();
        hashing_->startContentHashing();
        clock_.advance(9.0s);
        platform::testing::spinMain(0.2);
        EXPECT_EQ(walkCount(), before);
        tick(1.0);
        hashing_->stopContentHashing();
    }

    // One below a second is raised to a second: the walk does not run on
    // nearly every turn of the main loop.
    defaults->setObjectForKey("0.000001", kDVATraversalIntervalKey);
    hashing_->startContentHashing();
    const std::size_t before = walkCount();
    clock_.advance(0.5s);
    platform::testing::spinMain(0.2);
    EXPECT_EQ(walkCount(), before);
    tick(0.5);
    hashing_->stopContentHashing();
}

TEST_F(ContentCollectionTest, StoppingKeepsTheContentsAndARestartBeginsAnew) {
    addTextView("Text that stays on the screen");
    hashing_->startContentHashing();
    ASSERT_TRUE(tick().queued);
    hashing_->stopContentHashing();
    EXPECT_FALSE(hashing_->isContentHashing());
    EXPECT_EQ(hashing_->contentQueue()->count(), 1u);
    EXPECT_TRUE(hashing_->fingerprintWithServedPenaltyDeduction());

    hashing_->startContentHashing();
    hashing_->startContentHashing();  // already running: nothing changes
    EXPECT_EQ(hashing_->contentQueue()->count(), 0u);
    EXPECT_FALSE(hashing_->fingerprintWithServedPenaltyDeduction());
    EXPECT_EQ(tick().content->sequenceNumber(), 1u);
}

TEST_F(ContentCollectionTest, TheStartUpActivitiesStartCollectionWhenTheServerAskedForIt) {
    platform::UserDefaults::standard()->setBoolForKey(true, kDVAContentURLEnabledKey);
    DVAStartEarlyActivities();
    ASSERT_TRUE(runMainUntil([&] { return hashing_->isContentHashing(); }, 60.0));
    platform::UserDefaults::standard()->removeObjectForKey(kDVAContentURLEnabledKey);
}

} // namespace
