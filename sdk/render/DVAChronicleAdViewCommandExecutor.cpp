#include "sdk/render/DVAChronicleAdViewCommandExecutor.h"

#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "sdk/foundation/DVAJSONAdditions.h"
#include "sdk/foundation/DVARunOnMainThread.h"
#include "sdk/telemetry/DVAChronicle.h"

namespace {
std::string withClosingTagsEscaped(const std::string& script) {
    constexpr std::string_view kTag = "</script";
    std::string text;
    text.reserve(script.size());
    for (std::size_t i = 0; i < script.size(); ++i) {
        text += script[i];
        if (script[i] == '<' && script.size() - i >= kTag.size() &&
            platform::asciiLowercased(script.substr(i, kTag.size())) == kTag)
            text += '\\';
    }
    return text;
}
} // namespace

std::shared_ptr<DVAChronicleAdViewCommandExecutor> DVAChronicleAdViewCommandExecutor::createWithScriptBaseURL(
    const std::string& script, const platform::URLPtr& baseURL) {
    if (script.empty()) return nullptr;
    platform::assertIsMainThread();
    // The script goes in as it stands (it is the page), but for "</script" in
    // any case: the page would end the script element there, in the middle of
    // a string of the script. Written "<\/script", it is the same script text.
    std::string page = platform::replacingOccurrences(
        "<head><script type='text/javascript'>@JAVASCRIPT@</script></head><body></body>", "@JAVASCRIPT@",
        withClosingTagsEscaped(script));
    std::shared_ptr<DVAChronicleAdViewCommandExecutor> executor(
        new DVAChronicleAdViewCommandExecutor(std::move(page), baseURL));
    executor->adView_ = DVAAdView::create(platform::Rect{});
    executor->adView_->setDelegate(executor);
    executor->loadPage();
    return executor;
}

void DVAChronicleAdViewCommandExecutor::loadPage() {
    platform::assertIsMainThread();
    platform::DispatchQueue::main()->async([adView = adView_, page = page_, baseURL = baseURL_] {
        adView->loadHTMLStringBaseURL(page, baseURL);
    });
}

void DVAChronicleAdViewCommandExecutor::registerAsChroniclePageExecutor() {
    DVAChronicle::setPageCommandExecutorMaker([](const std::string& script, const platform::URLPtr& baseURL) {
        return std::shared_ptr<DVAChronicleCommandExecuting>(createWithScriptBaseURL(script, baseURL));
    });
}

DVAChronicleAdViewCommandExecutor::~DVAChronicleAdViewCommandExecutor() {
    // Ad views are let go on the main thread only.
    DVARunOnMainThread([adView = std::move(adView_)] {
        if (adView) adView->setDelegate(nullptr);
    });
}

bool DVAChronicleAdViewCommandExecutor::isLoaded() const {
    bool loaded = false;
    lockQueue_->sync([&] { loaded = *loaded_; });
    return loaded;
}

void DVAChronicleAdViewCommandExecutor::asynchronouslyExecuteCommands(const platform::Array& commands) {
    platform::Error error;
    std::optional<std::string> json = dva_JSONStringPretty(dva_JSONSafeArray(commands), false, &error);
    if (!json) return;
    DVARunOnMainThread([adView = adView_, script = "ZORO_Chronicle(" + *json + ")"] {
        adView->executeJavaScriptAsynchronouslyFromString(script);
    });
}

bool DVAChronicleAdViewCommandExecutor::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>&) {
    lockQueue_->async([loaded = loaded_] { *loaded = true; });
    return true;
}

bool DVAChronicleAdViewCommandExecutor::adViewWebContentProcessDidTerminate(const std::shared_ptr<DVAAdView>&,
                                                                            const platform::Error&) {
    platform::assertIsMainThread();
    // Commands evaluated in the empty view would be lost: the loggers hold
    // their events until the script runs again.
    lockQueue_->async([loaded = loaded_] { *loaded = false; });
    if (!quickPageReloads_.tryNow()) return true;
    ++pageReloads_;
    loadPage();
    return true;
}
