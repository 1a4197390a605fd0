// The UI model's costs against plain work on the same data: drawing a view
// tree to a bitmap against filling the same rectangles with cairo directly,
// and hit testing through a deep tree against scanning the frames.
#include "BenchSupport.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

#include <vector>

using namespace platform;

namespace {
// Draws and probes one fixed grid in four timed loops, two through the view tree and two without
// it. The tree is a white root with sixty direct subviews, and cell() gives the geometry to both
// sides, so the paired loops work on identical rectangles. Trees, contexts and frame lists are
// built before timing starts.
constexpr int kViews = 60;

// Six columns at a pitch of 50, with the integer division giving the row: i = 13 lands at x 50, y
// 100. The last cell ends at 290 by 490, inside the 320 by 568 root, and the gaps of 10 keep cells
// from overlapping.
Rect cell(int i) { return {double(i % 6) * 50, double(i / 6) * 50, 40, 40}; }

ViewPtr makeTree() {
    auto root = View::create({0, 0, 320, 568});
    root->setBackgroundColor(Color::whiteColor());
    for (int i = 0; i < kViews; ++i) {
        auto v = View::create(cell(i));
        // The cast to double matters: integer division would give 0 for all sixty views.
        v->setBackgroundColor(Color::create(i / double(kViews), 0.5, 0.2));
        root->addSubview(v);
    }
    return root;
}

void RenderViewTree(benchmark::State& state) {
    auto root = makeTree();
    auto context = GraphicsContext::createImageContext({320, 568}, true, 2);
    for (auto _ : state) root->renderInContext(*context);
}
BENCHMARK(RenderViewTree);

void FillRectanglesDirectly(benchmark::State& state) {
    auto context = GraphicsContext::createImageContext({320, 568}, true, 2);
    for (auto _ : state) {
        // The background goes first, as it would cover the cells otherwise.
        context->setFillColor(Color::whiteColor());
        context->fillRect({0, 0, 320, 568});
        for (int i = 0; i < kViews; ++i) {
            context->setFillColor(Color::create(i / double(kViews), 0.5, 0.2));
            context->fillRect(cell(i));
        }
    }
}
BENCHMARK(FillRectanglesDirectly);

void HitTestTree(benchmark::State& state) {
    auto root = makeTree();
    int i = 0;
    for (auto _ : state) {
        const Rect r = cell(i++ % kViews);
        benchmark::DoNotOptimize(root->hitTest({r.midX(), r.midY()}));
    }
}
BENCHMARK(HitTestTree);

void ScanFrames(benchmark::State& state) {
    std::vector<Rect> frames;
    for (int i = 0; i < kViews; ++i) frames.push_back(cell(i));
    int i = 0;
    for (auto _ : state) {
        const Rect r = cell(i++ % kViews);
        const Point p{r.midX(), r.midY()};
        int found = -1;
        // Scans from the last frame back, so cell 59 takes one comparison and cell 0 takes sixty,
        // about 30 on average over a full cycle.
        for (int k = kViews - 1; k >= 0; --k) {
            if (frames[k].contains(p)) {
                found = k;
                break;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(ScanFrames);
} // namespace

int main(int argc, char** argv) {
    return bench::runWithRatios(argc, argv,
                                {{"view tree drawing / direct fills", "RenderViewTree", "FillRectanglesDirectly"},
                                 {"hit test / frame scan", "HitTestTree", "ScanFrames"}});
}
