// How many times a script message's bytes are copied on their way from the
// web engine to the observer that gets the message: the bytes of the blocks
// of a copy's size allocated meanwhile, per byte sent (the engine's own
// copies are not counted). They are counted while a test asks: through this
// binary's operator new, or, under a sanitizer (which has its own operator
// new), through its allocation hook.
#include "AdPageTestSupport.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KESTRANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KESTRANE_SANITIZED 1
#endif
#endif

namespace {
// The message sent is this big, and so is each copy of its text (its
// address, its query, its decoded parameter) as a string holds it: a few
// bytes more. The engine's own strings have headers of their own (over 30
// bytes), and everything else that runs meanwhile allocates other sizes.
constexpr std::size_t kCopyOfMessage = 1'000'000;
constexpr std::size_t kCopySlack = 24;
std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gCopiedBytes{0};

void noteAllocation(std::size_t size) {
    if (size >= kCopyOfMessage && size <= kCopyOfMessage + kCopySlack && gCounting.load(std::memory_order_relaxed))
        gCopiedBytes.fetch_add(size, std::memory_order_relaxed);
}
} // namespace

#ifdef KESTRANE_SANITIZED
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
// Installed once, before the first test; the hook only counts.
[[maybe_unused]] const int gHooked = __sanitizer_install_malloc_and_free_hooks(
    [](const volatile void*, std::size_t size) { noteAllocation(size); }, [](const volatile void*) {});
} // namespace
#else
namespace {
void* allocate(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    noteAllocation(size);
    return block;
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
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#endif

namespace {

class MessageCopiesTest : public adpagetest::AdPageTest {};

// A 1 MB message of a page reaches its observer with its bytes copied six
// times: the engine's address becomes a URL (its text, its resolved text and
// its query), the opener keeps the last address it was told, the parameter is
// decoded, and the post hands the observer a dictionary of its own. Neither
// the web view's load tracking nor the reading of the query copies it.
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
    constexpr std::size_t kSent = kCopyOfMessage;
    // The page builds its message first: only its way through the SDK is counted.
    evaluate(adView, "window.big = 'x'.repeat(" + std::to_string(kSent) + ");");
    gCopiedBytes = 0;
    gCounting = true;
    evaluate(adView, "send('big', {p: window.big});");
    const bool arrived = waitFor([&] { return received == kSent; });
    gCounting = false;
    platform::NotificationCenter::defaultCenter()->removeObserver(token.get());
    ASSERT_TRUE(arrived);
    const double copies = static_cast<double>(gCopiedBytes.load()) / kSent;
    RecordProperty("copies", std::to_string(copies));
    EXPECT_LE(copies, 6.5) << "bytes copied per byte sent";
}

} // namespace
