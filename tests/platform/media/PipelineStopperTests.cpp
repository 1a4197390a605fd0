// The end of a process that plays media: once its exit handlers have run, no
// pipeline of an item runs on, whether the app let the item go just before it
// ended (its pipeline still stopping) or still holds it. A streaming thread
// that went on past that point would load plugins while the libraries end.
#include "platform/media/PipelineStopper.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/testing/TestEnvironment.h"
#include "tests/platform/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace platform;
using platform::testing::runMainUntil;

namespace {

// Gives the type and length of a clip and keeps every read unanswered: the
// item's pipeline stays in the middle of opening, its streaming threads
// waiting for bytes.
class SilentServer : public AssetResourceLoaderDelegate {
public:
    bool resourceLoaderShouldWaitForLoadingOfRequestedResource(
        const std::shared_ptr<AssetResourceLoader>&, const AssetResourceLoadingRequestPtr& request) override {
        if (auto* info = request->contentInformationRequest()) {
            info->setContentType("public.webm");
            info->setContentLength(100000);
            info->setByteRangeAccessSupported(true);
            request->finishLoading();
        } else if (request->dataRequest()) {
            ++reads;
        }
        return true;
    }
    std::atomic<int> reads{0};
};

// Registered before the process's first pipeline, so it runs after the media
// layer's exit handler and before the libraries' own: ends the process,
// successfully when no pipeline is left running or stopping.
void endSayingWhetherAPipelineIsLeft() {
    const auto left = PipelineStopper::pipelineCount();
    if (left) std::fprintf(stderr, "%zu pipelines still running or stopping at the end\n", left);
    std::_Exit(left ? 1 : 0);
}

enum class AtTheEnd { ItemLetGo, ItemStillHeld };

} // namespace

TEST(PipelineStopper, NoPipelineRunsOnOnceTheProcessHasEnded) {
    for (auto atTheEnd : {AtTheEnd::ItemLetGo, AtTheEnd::ItemStillHeld}) {
        SCOPED_TRACE(atTheEnd == AtTheEnd::ItemLetGo ? "let go" : "still held");
        EXPECT_EXIT(
            {
                std::atexit(endSayingWhetherAPipelineIsLeft);
                auto server = std::make_shared<SilentServer>();
                auto asset = URLAsset::create(URL::create("memory-stream:///clip.webm"));
                asset->resourceLoader()->setDelegate(server, DispatchQueue::global(DispatchQueue::Priority::High));
                auto player = Player::create();
                auto item = PlayerItem::createWithAsset(asset);
                player->replaceCurrentItemWithPlayerItem(item);
                player->play();
                // A read asked for: a streaming thread waits for its bytes.
                if (!runMainUntil([&] { return server->reads > 0; }, mediatest::kPlaybackBound)) std::_Exit(2);
                if (atTheEnd == AtTheEnd::ItemLetGo) {
                    player->replaceCurrentItemWithPlayerItem(nullptr);
                    item.reset();
                } else {
                    new auto(player);  // never released, as by an app that ends while it plays
                }
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}
