// The rendered-content check on real ad views: what the engine paints is
// compared with the ad view's background colour, which is its web view's.
#include "AdPageTestSupport.h"

#include "platform/ui/Color.h"
#include "sdk/foundation/DVAViewAdditions.h"

#include <string>
#include <vector>

namespace {

using adpagetest::page;

// Runs a table of page bodies and background colours through ad views, a new one per row, so no
// colour or content carries over between rows. Each view joins the fixture's window and loads its
// page before its colour is set and the check is made.
class AdViewRenderedContentTest : public adpagetest::AdPageTest {};

TEST_F(AdViewRenderedContentTest, APageIsBlankWhereItShowsTheAdViewsBackgroundColour) {
    struct Case {
        const char* name;
        platform::ColorPtr background;  // set after the load (a load clears it)
        const char* body;
        bool rendered;
    };
    // Must outlive the table below, whose rows keep its c_str() pointer.
    const std::string drawn = "<div style='width:320px;height:50px;background:#c02020'></div>";
    // The same white body counts as content over clear but not over white. In the last-fifth row,
    // 40 empty pixels plus 10 drawn fill the height of 50, so content only at the bottom must
    // count too.
    const std::vector<Case> cases = {
        {"clear, nothing drawn", nullptr, "", false},
        {"clear, a white body", nullptr, "<style>body { background: white }</style>", true},
        {"clear, drawn", nullptr, drawn.c_str(), true},
        {"clear, the last fifth drawn", nullptr,
         "<div style='height:40px'></div><div style='height:10px;background:#c02020'></div>", true},
        {"white, nothing drawn", platform::Color::whiteColor(), "", false},
        {"white, a white body", platform::Color::whiteColor(), "<style>body { background: white }</style>", false},
        {"white, drawn", platform::Color::whiteColor(), drawn.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto adView = DVAAdView::create({0, 0, 320, 50});
        window_->addSubview(adView);
        // Zero margins let the 320 by 50 block cover the whole view.
        ASSERT_TRUE(loadHTML(adView, page(c.body, "<style>html, body { margin: 0 }</style>"), baseURL()));
        if (c.background) adView->setBackgroundColor(c.background);
        const platform::ViewPtr view = adView;
        EXPECT_EQ(DVAViewHasRenderedContent(view), c.rendered);
        adView->removeFromSuperview();
    }
}

} // namespace
