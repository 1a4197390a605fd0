#include "sdk/net/DVAPinger.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLConnection.h"
#include "platform/net/URLError.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVABoundedNumber.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/foundation/DVAScheduler.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/web/DVAWebViewConfiguration.h"

#include <algorithm>

namespace {

constexpr const char* kPlaceholderPage = "<body></body>";

// The passes' intervals: at least a tenth of a second apart (a pass rewrites
// the store; shorter ones would do so on nearly every turn of the main loop),
// at most a day.
constexpr DVANumberBounds kPassIntervalBounds{.floor = 0.1, .maximum = 86400};
// The group size and the retries of a URL: none at all is a setting; each
// stored URL rewrites the user defaults, so a hundred is the most either takes.
constexpr DVANumberBounds kRetryCountBounds{.minimum = 0, .maximum = kDVAMaximumURLRetryCount, .capped = true};

std::int64_t countSettingForKey(const char* key, std::int64_t fallback) {
    const std::optional<double> count = DVABoundedNumberForDefaultsKey(key, kRetryCountBounds);
    return count ? static_cast<std::int64_t>(*count) : fallback;
}

} // namespace

std::shared_ptr<DVAPinger> DVAPinger::sharedInstance() {
    // Never destroyed, so pings still in flight at process exit find it.
    static auto* instance = new std::shared_ptr<DVAPinger>(new DVAPinger());
    return *instance;
}

DVAPinger::DVAPinger() : lockQueue_(platform::DispatchQueue::createSerial(kDVAPingerQueueLabel)) {
    auto defaults = platform::UserDefaults::standard();
    maximumRetryURLCount_ = countSettingForKey(kDVAMaximumRetryURLCountKey, kDVADefaultMaximumRetryURLCount);
    URLRetryCount_ = countSettingForKey(kDVAURLTimeToLiveKey, kDVADefaultURLRetryCount);
    platform::Value webViewPings = defaults->objectForKey(kDVAEnableHTTPWebViewPingsKey);
    enableHTTPWebViewPings_ = webViewPings.isNull() || webViewPings.boolValue();
}

// ---- One ping ----

void DVAPinger::pingURLStringQueueCompletionBlock(const std::string& URLString,
                                                  const std::shared_ptr<platform::DispatchQueue>& queue,
                                                  CompletionBlock completionBlock) {
    CompletionBlock report = [queue, completionBlock](bool success) {
        if (queue && completionBlock) queue->async([completionBlock, success] { completionBlock(success); });
    };
    platform::URLPtr url = URLString.empty() ? nullptr : platform::URL::create(URLString);
    // Only web addresses are pinged: anything else (file, script, app schemes)
    // never reaches the network or the web view.
    if (!dva_isWebURL(url)) {
        report(false);
        return;
    }
    auto ping = std::make_shared<DVAURLPingData>(URLString, std::move(report));
    lockQueue_->async([self = self(), ping] {
        self->beginFlight(ping->URLString());
        // The prefix test is on the text as given: "HTTPS://…" goes through the web view.
        if (ping->URLString().starts_with("https") || !self->enableHTTPWebViewPings_) {
            self->sendPing(ping);
            return;
        }
        self->webViewPingQueue_.push_back(ping);
        if (self->webViewPingQueue_.size() == 1) self->sendNextWebViewPing();
    });
}

std::size_t DVAPinger::pingedURLCount() const {
    std::size_t count = 0;
    lockQueue_->sync([&] {
        for (const auto& [URLString, pings] : pingedURLs_) count += static_cast<std::size_t>(pings);
        for (const auto& [attempt, pings] : firstAttempts_) count += static_cast<std::size_t>(pings);
    });
    return count;
}

void DVAPinger::endFlight(const std::string& URLString) {
    platform::assertIsCurrent(*lockQueue_);
    auto found = pingedURLs_.find(URLString);
    if (found == pingedURLs_.end()) return;
    if (--found->second <= 0) pingedURLs_.erase(found);
}

void DVAPinger::sendPing(const std::shared_ptr<DVAURLPingData>& ping) {
    platform::assertIsCurrent(*lockQueue_);
    platform::URLRequest request(platform::URL::create(ping->URLString()),
                                 platform::URLRequest::CachePolicy::ReloadIgnoringLocalCacheData);
    std::optional<std::string> userAgent = DVADevice::sharedInstance()->userAgentString();
    if (userAgent && !userAgent->empty()) request.setValueForHTTPHeaderField(*userAgent, "User-Agent");
    // Trackers are other parties' servers: the answer's body is read and let
    // go as it comes, never kept. Only the status of the answer counts.
    // Main thread only.
    struct Answer {
        int statusCode = 0;  // of the last head; 0 before any
        bool ended = false;
    };
    auto answer = std::make_shared<Answer>();
    auto finish = [self = self(), ping, answer](bool success) {
        if (std::exchange(answer->ended, true)) return;
        self->lockQueue_->async([self, ping, success] {
            self->endFlight(ping->URLString());
            if (ping->completionBlock()) ping->completionBlock()(success);
        });
    };
    auto succeeded = [answer] { return answer->statusCode >= 200 && answer->statusCode <= 299; };
    platform::URLLoadHandlers handlers;
    handlers.didReceiveResponse = [answer](const platform::URLResponsePtr& response) {
        auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
        answer->statusCode = http ? http->statusCode() : 0;
    };
    handlers.didFinishLoading = [finish, succeeded] { finish(succeeded()); };
    handlers.didFailWithError = [finish](const platform::Error&) { finish(false); };
    const platform::Seconds timeout(request.timeoutInterval());
    std::weak_ptr<platform::URLConnection> connection =
        platform::startURLLoad(request, std::move(handlers), platform::RunLoop::main(), platform::kRunLoopCommonModes);
    // The request's time-out ends a silent host; this ends an answer that
    // goes on for longer, by the status it has.
    platform::DispatchQueue::main()->after(timeout, [connection, answer, finish, succeeded] {
        if (answer->ended) return;
        if (auto load = connection.lock()) load->cancel();
        finish(succeeded());
    });
}

// ---- Web-view pings ----

void DVAPinger::sendNextWebViewPing() {
    platform::assertIsCurrent(*lockQueue_);
    if (webViewPingQueue_.empty()) return;
    platform::DispatchQueue::main()->async(
        [self = self(), URLString = webViewPingQueue_.front()->URLString()] { self->loadWebViewPing(URLString); });
}

std::shared_ptr<DVAWebView> DVAPinger::makeWebViewIfNeeded() {
    platform::assertIsMainThread();
    if (webView_) return webView_;
    auto configuration = DVAWebViewConfiguration::create();
    configuration->setWebViewClassKey(kDVAWebViewClassKeyUIKit);
    webView_ = DVAWebViewClassForConfiguration(configuration).create(platform::Rect(), configuration);
    if (!webView_) return nullptr;
    webView_->setDelegate(self());
    DVAApplication::sharedInstance()->placeholderWindow()->addSubview(webView_);
    return webView_;
}

void DVAPinger::loadWebViewPing(const std::string& URLString) {
    platform::assertIsMainThread();
    webViewPingInFlight_ = true;
    const std::uint64_t generation = ++webViewLoadGeneration_;
    auto webView = makeWebViewIfNeeded();
    // Without a web engine (no display) the ping cannot be sent.
    if (!webView || !webView->webView()) {
        loadFinishedWithSuccess(false);
        return;
    }
    reloadRequired_ = true;
    webView->loadHTMLStringBaseURL(std::string(kPlaceholderPage), platform::URL::create(URLString));
    platform::DispatchQueue::main()->after(kDVAPingerWebViewLoadTimeout, [self = self(), generation] {
        if (!self->webViewPingInFlight_ || self->webViewLoadGeneration_ != generation) return;
        self->retireWebView();
        self->loadFinishedWithSuccess(false);
    });
}

void DVAPinger::retireWebView() {
    platform::assertIsMainThread();
    if (!webView_) return;
    // The engine may still report the abandoned load (its start, its finish)
    // after the next ping's load began; from this view nothing reaches the
    // pinger again, so none of it is taken for the next ping's. The next
    // ping makes a new view.
    std::shared_ptr<DVAWebView> retired = std::exchange(webView_, nullptr);
    retired->setDelegate(nullptr);
    retired->stopLoading();
    retired->removeFromSuperview();
}

void DVAPinger::loadFinishedWithSuccess(bool success) {
    platform::assertIsMainThread();
    // Events after the ping has ended (a late failure, the stop below) change nothing.
    if (!webViewPingInFlight_) return;
    webViewPingInFlight_ = false;
    reloadRequired_ = false;
    if (webView_) webView_->stopLoading();
    lockQueue_->async([self = self(), success] { self->finishWebViewPing(success); });
}

void DVAPinger::finishWebViewPing(bool success) {
    platform::assertIsCurrent(*lockQueue_);
    if (!webViewPingQueue_.empty()) {
        std::shared_ptr<DVAURLPingData> ping = webViewPingQueue_.front();
        webViewPingQueue_.pop_front();
        endFlight(ping->URLString());
        if (ping->completionBlock())
            platform::DispatchQueue::main()->async([ping, success] { ping->completionBlock()(success); });
    }
    sendNextWebViewPing();
}

std::optional<bool> DVAPinger::webViewShouldStartLoadWithRequestNavigationType(const std::shared_ptr<DVAWebView>&,
                                                                               const platform::URLRequest& request,
                                                                               DVAWebViewNavigationType) {
    // Only the page itself loads; its frames do not.
    const platform::URLPtr& url = request.URL();
    const platform::URLPtr& mainDocument = request.mainDocumentURL();
    return url && mainDocument && url->absoluteString() == mainDocument->absoluteString();
}

bool DVAPinger::webViewDidStartLoad(const std::shared_ptr<DVAWebView>&) { return true; }

bool DVAPinger::webViewDidFinishLoad(const std::shared_ptr<DVAWebView>& webView) {
    platform::assertIsMainThread();
    if (!webViewPingInFlight_) return true;
    if (reloadRequired_) {
        // The placeholder is in; reloading it fetches its base URL, the ping URL.
        reloadRequired_ = false;
        webView->reload();
        return true;
    }
    // The page is the server's answer to the ping: as for a ping sent
    // directly, only a 2xx answer counts as delivered.
    const int status = webView->mainDocumentStatusCode();
    loadFinishedWithSuccess(status >= 200 && status <= 299);
    return true;
}

bool DVAPinger::webViewDidFailLoadWithError(const std::shared_ptr<DVAWebView>&, const platform::Error& error) {
    platform::assertIsMainThread();
    // A cancelled load is one the pinger stopped or replaced itself; a load
    // cancelled otherwise ends at the time-out.
    if (error.domain == platform::kURLErrorDomain && error.code == platform::URLErrorCancelled) return true;
    loadFinishedWithSuccess(false);
    return true;
}

bool DVAPinger::webViewRunJavaScriptAlertPanelWithTitleMessageCompletionHandler(const std::shared_ptr<DVAWebView>&,
                                                                                const std::string&, const std::string&,
                                                                                std::function<void()> completionHandler) {
    if (completionHandler) completionHandler();
    return true;
}

// ---- Retry store ----

void DVAPinger::pingWithRetryGroupKeyURLRetryURLString(const std::string& retryGroupKey, const platform::URLPtr& URL,
                                                       const std::string& retryURLString, std::function<void()> secured) {
    if (!URL || retryGroupKey.empty() || retryURLString.empty()) return;
    lockQueue_->async([self = self(), retryGroupKey, URL, retryURLString, secured = std::move(secured)] {
        const bool stored = self->storeRetryURLStringOnQueue(retryURLString, retryGroupKey);
        if (stored && secured) secured();
        // A pass during this first attempt must not send the entry too.
        const std::pair<std::string, std::string> attempt{retryGroupKey, retryURLString};
        ++self->firstAttempts_[attempt];
        self->pingURLStringQueueCompletionBlock(
            URL->absoluteString(), self->lockQueue_, [self, attempt, stored, secured](bool success) {
                auto found = self->firstAttempts_.find(attempt);
                if (found != self->firstAttempts_.end() && --found->second <= 0) self->firstAttempts_.erase(found);
                if (!success) return;
                self->removeRetryURLString(attempt.second, attempt.first);
                if (!stored && secured) secured();
            });
    });
}

void DVAPinger::storeRetryURLStringRetryGroupKey(const std::string& retryURLString, const std::string& retryGroupKey) {
    if (retryURLString.empty() || retryGroupKey.empty()) return;
    if (lockQueue_->isCurrent()) {
        storeRetryURLStringOnQueue(retryURLString, retryGroupKey);
        return;
    }
    lockQueue_->sync([&] { storeRetryURLStringOnQueue(retryURLString, retryGroupKey); });
}

bool DVAPinger::storeRetryURLStringOnQueue(const std::string& retryURLString, const std::string& retryGroupKey) {
    platform::assertIsCurrent(*lockQueue_);
    auto defaults = platform::UserDefaults::standard();
    platform::Array groupKeys = defaults->arrayForKey(kDVARetryGroupKeysKey).value_or(platform::Array{});
    bool listed = false;
    for (const platform::Value& key : groupKeys) listed = listed || (key.isString() && *key.asString() == retryGroupKey);
    if (!listed) groupKeys.emplace_back(retryGroupKey);
    defaults->setObjectForKey(groupKeys, kDVARetryGroupKeysKey);

    platform::Dictionary group = defaults->dictionaryForKey(retryGroupKey).value_or(platform::Dictionary{});
    if (group.contains(retryURLString)) return true;
    if (static_cast<std::int64_t>(group.size()) >= maximumRetryURLCount_) return false;
    group.set(retryURLString, platform::Dictionary{{kDVARetryCountKey, URLRetryCount_}});
    defaults->setObjectForKey(group, retryGroupKey);
    return true;
}

void DVAPinger::removeRetryURLString(const std::string& retryURLString, const std::string& retryGroupKey) {
    platform::assertIsCurrent(*lockQueue_);
    auto defaults = platform::UserDefaults::standard();
    std::optional<platform::Dictionary> group = defaults->dictionaryForKey(retryGroupKey);
    if (!group || !group->remove(retryURLString)) return;
    defaults->setObjectForKey(*group, retryGroupKey);
}

void DVAPinger::pingRetryURLs() {
    platform::assertIsCurrent(*lockQueue_);
    auto defaults = platform::UserDefaults::standard();
    std::optional<platform::Array> groupKeys = defaults->arrayForKey(kDVARetryGroupKeysKey);
    if (!groupKeys) return;
    for (const platform::Value& key : *groupKeys) {
        if (!key.isString()) continue;
        const std::string groupKey = *key.asString();
        std::optional<platform::Dictionary> group = defaults->dictionaryForKey(groupKey);
        if (!group) continue;
        // Entries are changed in place; those used up are collected and left out.
        std::vector<std::string> usedUp;
        std::vector<std::string> toPing;
        for (auto& [retryURLString, entry] : *group) {
            if (isInFlight(groupKey, retryURLString)) continue;
            const platform::Dictionary* fields = entry.asDictionary();
            // A count above the most a URL is given (a damaged store) counts as
            // that most: the URL is not sent at every pass for good.
            const std::int64_t retriesLeft =
                fields ? std::min(fields->get(kDVARetryCountKey).integerValue(), kDVAMaximumURLRetryCount) : 0;
            if (retriesLeft < 1) {
                usedUp.push_back(retryURLString);
                continue;
            }
            // A store larger than the group limit (from an older version) is
            // sent a limit's worth per pass; the rest wait unchanged.
            if (static_cast<std::int64_t>(toPing.size()) >= maximumRetryURLCount_) continue;
            platform::Dictionary counted = *fields;
            counted.set(kDVARetryCountKey, retriesLeft - 1);
            entry = std::move(counted);
            toPing.push_back(retryURLString);
        }
        if (usedUp.size() <= group->size() / 2) {
            for (const std::string& retryURLString : usedUp) group->remove(retryURLString);
            defaults->setObjectForKey(*group, groupKey);
        } else {
            platform::Dictionary kept;
            std::size_t next = 0;
            for (auto& [retryURLString, entry] : *group) {
                if (next < usedUp.size() && usedUp[next] == retryURLString) {
                    ++next;
                    continue;
                }
                kept.set(retryURLString, std::move(entry));
            }
            defaults->setObjectForKey(kept, groupKey);
        }
        // Successes are removed later on this queue, from what was just written.
        for (const std::string& retryURLString : toPing) {
            pingURLStringQueueCompletionBlock(retryURLString, lockQueue_,
                                              [self = self(), retryURLString, groupKey](bool success) {
                                                  if (success) self->removeRetryURLString(retryURLString, groupKey);
                                              });
        }
    }
}

// ---- Passes ----

void DVAPinger::start() {
    const platform::Seconds interval = DVABoundedSecondsForDefaultsKey(kDVAPingIntervalKey, kPassIntervalBounds, kDVADefaultPingInterval);
    const platform::Seconds firstInterval =
        DVABoundedSecondsForDefaultsKey(kDVAFirstPingIntervalKey, kPassIntervalBounds, kDVADefaultFirstPingInterval);
    std::weak_ptr<DVAPinger> weakSelf = self();
    std::function<void()> pass = [weakSelf] {
        if (auto self = weakSelf.lock()) self->pingRetryURLs();
    };
    lockQueue_->async([self = self(), interval, firstInterval, pass] {
        const bool made = !self->scheduler_;
        if (made) self->scheduler_ = DVAScheduler::create(interval);
        platform::DispatchQueue::main()->async([self, scheduler = self->scheduler_, made, pass] {
            if (made) scheduler->taskIDScheduledOnQueue(self->lockQueue_, pass);
            scheduler->start();
        });
        if (firstInterval < interval) self->lockQueue_->after(firstInterval, pass);
    });
}
