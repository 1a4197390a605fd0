// The engine's network processes: what pages store there is bounded per
// origin, on disk rather than in the process's memory.
#include "WebTestSupport.h"

#include "platform/foundation/AppContainer.h"
#include "platform/web/EngineStorage.h"
#include "platform/web/WebViewCore.h"

#include <algorithm>
#include <filesystem>

using namespace platform;
using namespace webtest;

namespace {

class NetworkProcessTest : public WebViewTest {
protected:
    std::shared_ptr<UIKitWebView> makeOwnProcessView(const std::shared_ptr<RecordingDelegate>& delegate) {
        auto view = makeView(delegate);
        if (view) view->setRunsInOwnProcess();
        return view;
    }
};

// Answers of 1 MiB the page makes itself, stored one after the other: the
// engine refuses them once the origin holds its quota, and they are on disk,
// in the context's directory of this process.
TEST_F(NetworkProcessTest, WhatAPageStoresIsBoundedForItsOrigin) {
    const struct {
        const char* name;
        const char* store;  // stores answer n, then calls next(), or fail(error) when refused
    } stores[] = {
        {"script cache", "caches.open('answers').then((c) => c.put(new Request('a/' + n), new Response(answer + n)))"
                         ".then(next, fail)"},
        {"IndexedDB", "(() => { const t = db.transaction('answers', 'readwrite'); t.objectStore('answers').put(answer + "
                      "n, n); t.oncomplete = next; t.onabort = () => fail(t.error); })()"},
    };
    // Three times the quota, unless refused first.
    const int attempts = static_cast<int>(3 * EngineStorage::kOriginQuotaBytes / (1u << 20));
    for (const auto& s : stores) {
        SCOPED_TRACE(s.name);
        auto delegate = std::make_shared<RecordingDelegate>();
        auto view = makeOwnProcessView(delegate);
        const std::string script =
            std::string("const answer = 'x'.repeat(1 << 20); let n = 0, db = null; "
                        "const report = (what) => { location.href = 'zmsg://stored?n=' + n + '&' + what; }; "
                        "const fail = (e) => report('error=' + (e && e.name)); "
                        "const next = () => { if (++n >= ") + std::to_string(attempts) + ") report('error=none'); else " +
            s.store + "; }; const open = indexedDB.open('answers', 1); "
                      "open.onupgradeneeded = () => open.result.createObjectStore('answers'); "
                      "open.onsuccess = () => { db = open.result; " + s.store + "; };";
        // A secure origin of its own for each: the script cache is for those only.
        ASSERT_TRUE(loadPage(view, delegate, "<script>" + script + "</script>",
                             std::string("https://") + (s.name[0] == 's' ? "cache" : "indexeddb") + ".example.test/"));
        ASSERT_TRUE(testing_runMainUntil([&] { return delegate->findAsked("zmsg://stored") != nullptr; }));
        const std::string outcome = delegate->findAsked("zmsg://stored")->url;
        EXPECT_NE(outcome.find("error=QuotaExceededError"), std::string::npos) << outcome;
        const int stored = std::stoi(outcome.substr(outcome.find("n=") + 2));
        EXPECT_LE(static_cast<std::uint64_t>(stored) << 20, EngineStorage::kOriginQuotaBytes) << outcome;
        EXPECT_GE(stored, 1) << outcome;
    }
    EXPECT_TRUE(std::filesystem::is_directory(EngineStorage::directory("subresource")));
    EXPECT_EQ(EngineStorage::directory("subresource").rfind(AppContainer::temporaryDirectory(), 0), 0u);
}

} // namespace
