// What a script message costs this process on its way from the web engine
// to the observer that gets it: the most bytes held at once by the C++ side
// (this binary's operator new and delete: ours and the C++ libraries'),
// allocations of any size made meanwhile, per byte sent. The engine's own
// copies (made with malloc: ten times the message at once while it asks
// whether the page may go to the message's address) are not counted: they
// are the engine's, whatever the SDK does. Under a sanitizer the operators
// here stand in for its own too, and it still checks every block.
#include "AdPageTestSupport.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {
// Bytes held at once by the blocks allocated since the count began (their
// sizes less those of the ones freed again), and the most of it so far. A
// block allocated before the count began and freed meanwhile does not count:
// what the rest of the process gives back would otherwise lower the figure
// and could make a copy of the message look smaller than it is. Each block
// carries, in a header before it, the count it was allocated under (0: none)
// and its size.
std::atomic<bool> gCounting{false};
std::atomic<std::uint64_t> gCount{0};
std::atomic<std::int64_t> gHeld{0};
std::atomic<std::int64_t> gHeldPeak{0};

struct alignas(16) BlockHeader {
    std::uint64_t count;
    std::uint64_t size;
};
static_assert(sizeof(BlockHeader) == 16, "blocks keep the alignment malloc gives");

void noteAllocation(std::size_t size) {
    const std::int64_t held = gHeld.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
                              static_cast<std::int64_t>(size);
    std::int64_t peak = gHeldPeak.load(std::memory_order_relaxed);
    while (held > peak && !gHeldPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}
void startCounting() {
    gHeld = 0;
    gHeldPeak = 0;
    ++gCount;
    gCounting = true;
}

void* allocate(std::size_t size) {
    void* block = std::malloc(sizeof(BlockHeader) + (size ? size : 1));
    if (!block) throw std::bad_alloc();
    auto* header = static_cast<BlockHeader*>(block);
    header->size = malloc_usable_size(block) - sizeof(BlockHeader);
    header->count = gCounting.load(std::memory_order_relaxed) ? gCount.load(std::memory_order_relaxed) : 0;
    if (header->count) noteAllocation(header->size);
    return header + 1;
}
void release(void* pointer) noexcept {
    if (!pointer) return;
    auto* header = static_cast<BlockHeader*>(pointer) - 1;
    if (header->count && gCounting.load(std::memory_order_relaxed) &&
        header->count == gCount.load(std::memory_order_relaxed))
        gHeld.fetch_sub(static_cast<std::int64_t>(header->size), std::memory_order_relaxed);
    std::free(header);
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }

namespace {

class MessageCopiesTest : public adpagetest::AdPageTest {};

// A 1 MB message of a page reaches its observer with at most five bytes held
// at once per byte sent: the web view's URL holds three copies (its text, its
// resolved text and its query), the opener keeps the last address it was
// told, and the parameter is decoded while they are all there. The post hands
// the observer a dictionary of its own once the URL has gone. Neither the web
// view's load tracking nor the reading of the query copies it.
TEST_F(MessageCopiesTest, AMessagesBytesAreCopiedAFewTimesOnTheirWay) {
    auto adView = DVAAdView::create({0, 0, 320, 50});
    auto delegate = DVAAdViewDelegate::create();
    adView->setDelegate(delegate);
    ASSERT_TRUE(loadHTML(adView, adpagetest::page(""), baseURL()));
    std::size_t received = 0;
    auto token = platform::NotificationCenter::defaultCenter()->addObserverForName(
        "big", adView.get(), nullptr,
        [&](const platform::Notification& n) {
            const std::string* text = n.userInfo.get("p").asString();
            received = text ? text->size() : 0;
        });
    constexpr std::size_t kSent = 1'000'000;
    // The page builds its message first: only its way through the SDK is counted.
    evaluate(adView, "window.big = 'x'.repeat(" + std::to_string(kSent) + ");");
    startCounting();
    evaluate(adView, "send('big', {p: window.big});");
    const bool arrived = waitFor([&] { return received == kSent; });
    gCounting = false;
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
    ASSERT_TRUE(arrived);
    const double copies = static_cast<double>(gHeldPeak.load()) / kSent;
    RecordProperty("copies", std::to_string(copies));
    EXPECT_LE(copies, 5.5) << "bytes held at once per byte sent";
}

} // namespace
