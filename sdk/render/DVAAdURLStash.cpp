/*
 * Records requests, responses and data per ad view and answers which view a request belongs to.
 * Recording calls check their arguments on the caller's thread, then queue a block on one serial
 * queue; the questions run on that queue too and wait, so they see the events queued before them.
 * The tables are shared state touched on the queue alone, which is why they need no lock. A view's
 * collection starts with its first recorded request, response or data and ends with a removal,
 * which hands it to the reporter before the entries go.
 */
#include "sdk/render/DVAAdURLStash.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "sdk/ad/DVAAd.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVASafeBrowsingReporter.h"
#include "sdk/render/DVAAdView.h"
#include "sdk/render/DVAAdViewResourceCollection.h"

namespace {

// Recording and lookup both take their text from here, so two spellings with one canonical form
// meet at the same table entry. No value means the request can't be tied to a view, and callers
// give up early.
std::optional<std::string> canonicalMainDocumentURL(const platform::URLRequest& request) {
    platform::URLPtr canonical = dva_canonicalURL(request.mainDocumentURL());
    if (!canonical) return std::nullopt;
    return canonical->absoluteString();
}

// Compares ownership, not the objects: two keys are the same when neither orders before the other.
// This still tells views apart after they are gone, when locking both keys would give null twice
// and make them look equal.
bool sameKey(const DVAAdViewKey& a, const DVAAdViewKey& b) { return !a.owner_before(b) && !b.owner_before(a); }

// The reporter of the ad view's ad (main thread).
std::shared_ptr<DVASafeBrowsingReporter> reporterOf(const std::shared_ptr<DVAAdView>& adView) {
    return adView && adView->ad() ? adView->ad()->safeBrowsingReporter() : nullptr;
}

} // namespace

std::shared_ptr<DVAAdURLStash> DVAAdURLStash::sharedInstance() {
    // Never destroyed: ad views and URL-loading threads may reach it while the process exits.
    static auto* instance = new std::shared_ptr<DVAAdURLStash>(new DVAAdURLStash());
    return *instance;
}

DVAAdURLStash::DVAAdURLStash() : lockQueue_(platform::DispatchQueue::createSerial(kDVAAdURLStashQueueLabel)) {
    // The tables carry the queue so that their own methods can check where they run. Queued blocks
    // capture the tables rather than the stash, so a pending block keeps alive what it works on.
    tables_->queue = lockQueue_;
}

// ---- Tables (on the queue) ----

std::shared_ptr<DVAAdViewResourceCollection> DVAAdURLStash::Tables::collectionForAdView(
    const std::weak_ptr<DVAAdView>& adView) {
    platform::assertIsCurrent(*queue);
    // Made also when the ad view has gone meanwhile: it was alive when the
    // event was queued, so its removal (queued when it went) comes after
    // this and reports what it recorded.
    auto& collection = adViewResourceCollections[adView];
    // The lookup above has already inserted an empty entry for a new key; it is filled here, so no
    // null collection stays in the table.
    if (!collection) collection = std::shared_ptr<DVAAdViewResourceCollection>(new DVAAdViewResourceCollection(adView));
    return collection;
}

// Unlike collectionForAdView this adds nothing, so a layout or click that arrives after the
// removal can't bring an empty record back.
std::shared_ptr<DVAAdViewResourceCollection> DVAAdURLStash::Tables::existingCollection(const DVAAdViewKey& key) const {
    platform::assertIsCurrent(*queue);
    auto found = adViewResourceCollections.find(key);
    return found == adViewResourceCollections.end() ? nullptr : found->second;
}

// Erasing a key that has no entry does nothing, so a view that was only partly recorded can be
// removed too. The URL is passed only when its entry still belongs to this view; null leaves that
// table alone.
void DVAAdURLStash::Tables::removeInformationForAdViewKey(const DVAAdViewKey& key,
                                                          const std::string* canonicalMainDocumentURL) {
    platform::assertIsCurrent(*queue);
    adViewResourceCollections.erase(key);
    adViewLoadingFrameCount.erase(key);
    adViewInterceptsRequests.erase(key);
    if (canonicalMainDocumentURL) mainDocumentURLAdViewKeys.erase(*canonicalMainDocumentURL);
}

std::optional<DVAAdViewKey> DVAAdURLStash::Tables::liveKeyForCanonicalURL(const std::string& url,
                                                                          std::weak_ptr<DVAAdView>* adView) {
    platform::assertIsCurrent(*queue);
    auto found = mainDocumentURLAdViewKeys.find(url);
    if (found == mainDocumentURLAdViewKeys.end()) return std::nullopt;
    const DVAAdViewKey key = found->second;
    auto collection = existingCollection(key);
    // A view can be gone while its removal still waits in the queue. Only the URL entry is dropped
    // then, since erasing the collection here would lose the report.
    if (!collection || collection->adView().expired()) {
        // The rest goes with the removal the ad view queued when it went,
        // which reports its record.
        mainDocumentURLAdViewKeys.erase(found);
        return std::nullopt;
    }
    if (adView) *adView = collection->adView();
    return key;
}

// ---- Recording ----

void DVAAdURLStash::adViewWillLoadURLRequest(const std::weak_ptr<DVAAdView>& adView, const platform::URLRequest& request) {
    std::optional<std::string> mainDocument = canonicalMainDocumentURL(request);
    // The view must be alive at this point, before queueing: collectionForAdView relies on it when
    // it makes a collection for a view that has since gone.
    if (adView.expired() || !mainDocument) return;
    lockQueue_->async([tables = tables_, adView, request, mainDocument = *mainDocument] {
        auto collection = tables->collectionForAdView(adView);
        if (!collection) return;
        platform::URLPtr previous = collection->mainDocumentURL();
        // When a view moves from page A to page B, A's entry is erased if it still names this
        // view, then B is entered. If another view loaded A in the meantime, its entry stays.
        if (!previous || previous->absoluteString() != mainDocument) {
            if (previous) {
                auto named = tables->mainDocumentURLAdViewKeys.find(previous->absoluteString());
                if (named != tables->mainDocumentURLAdViewKeys.end() && sameKey(named->second, adView))
                    tables->mainDocumentURLAdViewKeys.erase(named);
            }
            // Overwrites an entry of another view: when two views load the same main document, the
            // later one gets the lookups.
            tables->mainDocumentURLAdViewKeys[mainDocument] = adView;
            // The canonical text is kept, as the comparison above and the removal use this URL's
            // string as the key into the URL table.
            collection->setMainDocumentURL(platform::URL::create(mainDocument));
        }
        collection->addURLRequest(request);
    });
}

void DVAAdURLStash::adViewRequestWillReceiveResponse(const std::weak_ptr<DVAAdView>& adView,
                                                     const platform::URLRequest& request,
                                                     const platform::URLResponsePtr& response) {
    // The cast yields null for a null or non-HTTP response, and both are dropped.
    auto http = std::dynamic_pointer_cast<const platform::HTTPURLResponse>(response);
    if (adView.expired() || !http) return;
    lockQueue_->async([tables = tables_, adView, request, http] {
        if (auto collection = tables->collectionForAdView(adView)) collection->addURLResponseForRequest(http, request);
    });
}

void DVAAdURLStash::adViewRequestDidReceiveData(const std::weak_ptr<DVAAdView>& adView, const platform::URLRequest& request,
                                                const platform::Data& data) {
    if (adView.expired()) return;
    lockQueue_->async([tables = tables_, adView, request, data] {
        if (auto collection = tables->collectionForAdView(adView)) collection->addResourceDataForRequest(data, request);
    });
}

// Because the queue is serial, events of the new content queued after this call find no collection
// and start a fresh one.
void DVAAdURLStash::adViewWillLoadRootContent(const std::shared_ptr<DVAAdView>& adView) { removeAdView(adView); }

void DVAAdURLStash::removeAdView(const std::shared_ptr<DVAAdView>& adView) {
    platform::assertIsMainThread();
    if (!adView) return;
    // The reporter is fetched now, on the main thread, so the queued block never has to touch the
    // view or its ad.
    removeAdViewWithKey(adView, reporterOf(adView));
}

// Works from the key alone and never locks it, so it serves a view that is already being
// destroyed.
void DVAAdURLStash::removeAdViewWithKey(const DVAAdViewKey& key, std::shared_ptr<DVASafeBrowsingReporter> reporter) {
    lockQueue_->async([tables = tables_, key, reporter = std::move(reporter)] {
        auto collection = tables->existingCollection(key);
        std::optional<std::string> mainDocument;
        if (collection)
            if (platform::URLPtr url = collection->mainDocumentURL()) mainDocument = url->absoluteString();
        // The URL may name another ad view by now.
        if (mainDocument) {
            // If views A and B loaded the same URL and B did so last, the entry names B. Removing
            // A must then leave it, or B's requests would no longer be found.
            auto named = tables->mainDocumentURLAdViewKeys.find(*mainDocument);
            if (named == tables->mainDocumentURLAdViewKeys.end() || !sameKey(named->second, key)) mainDocument.reset();
        }
        // The callback holds its own reference to the collection, so the erase below can't destroy
        // it, whenever the reporter asks for the dictionary. Without a reporter the record is
        // dropped unsent.
        if (reporter && collection)
            reporter->sendReport([collection] { return collection->dictionaryRepresentation(); });
        tables->removeInformationForAdViewKey(key, mainDocument ? &*mainDocument : nullptr);
    });
}

void DVAAdURLStash::adViewDidStartLoad(const std::shared_ptr<DVAAdView>& adView) {
    if (!adView) return;
    // Stays empty off the main thread, where the ad isn't read; the answer stored by an earlier
    // start is then kept, not overwritten with false.
    std::optional<bool> intercepts;
    if (platform::RunLoop::isMainThread()) {
        auto reporter = reporterOf(adView);
        intercepts = reporter && reporter->shouldInterceptRequests();
    }
    lockQueue_->async([tables = tables_, key = DVAAdViewKey(adView), intercepts] {
        // A missing count starts at zero, so the first frame makes it 1.
        ++tables->adViewLoadingFrameCount[key];
        if (intercepts) tables->adViewInterceptsRequests[key] = *intercepts;
    });
}

void DVAAdURLStash::adViewDidFinishLoad(const std::shared_ptr<DVAAdView>& adView) {
    if (!adView) return;
    lockQueue_->async([tables = tables_, key = DVAAdViewKey(adView)] {
        auto found = tables->adViewLoadingFrameCount.find(key);
        // A finish can come after a removal has erased the count; it is ignored, so no count goes
        // below zero.
        if (found == tables->adViewLoadingFrameCount.end()) return;
        // Two starts give 2; the first finish leaves 1 and the second erases the entry. Zero is
        // never stored, which lets hasLoadingAd test just for an empty table.
        if (found->second > 1)
            --found->second;
        else
            tables->adViewLoadingFrameCount.erase(found);
    });
}

void DVAAdURLStash::adViewDidFinishLayout(const std::shared_ptr<DVAAdView>& adView) {
    if (!adView) return;
    lockQueue_->async([tables = tables_, key = DVAAdViewKey(adView)] {
        if (auto collection = tables->existingCollection(key)) collection->adViewDidFinishLayout();
    });
}

void DVAAdURLStash::adViewDidClickThroughToURL(const std::shared_ptr<DVAAdView>& adView, const platform::URLPtr& url) {
    if (!adView || !url) return;
    lockQueue_->async([tables = tables_, key = DVAAdViewKey(adView), url] {
        if (auto collection = tables->existingCollection(key)) collection->addClickthroughURL(url);
    });
}

// ---- Questions ----

std::weak_ptr<DVAAdView> DVAAdURLStash::adViewForURLRequest(const platform::URLRequest& request) {
    std::weak_ptr<DVAAdView> adView;
    std::optional<std::string> mainDocument = canonicalMainDocumentURL(request);
    if (!mainDocument) return adView;
    // Blocks the caller until earlier queued work is done, so it must not be called from the
    // stash's own queue, which would wait for itself.
    lockQueue_->sync([&] { tables_->liveKeyForCanonicalURL(*mainDocument, &adView); });
    return adView;
}

bool DVAAdURLStash::shouldInterceptRequest(const platform::URLRequest& request) {
    // Checked first so that, with the switch unset or off, a request costs no wait on the queue.
    auto switchText = platform::UserDefaults::standard()->stringForKey(kDVASafeBrowsingResponseKey);
    if (!switchText || !platform::stringBoolValue(*switchText)) return false;
    std::optional<std::string> mainDocument = canonicalMainDocumentURL(request);
    if (!mainDocument) return false;
    bool intercepts = false;
    lockQueue_->sync([&] {
        auto key = tables_->liveKeyForCanonicalURL(*mainDocument, nullptr);
        if (!key) return;
        auto found = tables_->adViewInterceptsRequests.find(*key);
        // A view with no stored answer, such as one whose starts all came off the main thread,
        // counts as not intercepting.
        intercepts = found != tables_->adViewInterceptsRequests.end() && found->second;
    });
    return intercepts;
}

bool DVAAdURLStash::hasLoadingAd() {
    bool loading = false;
    lockQueue_->sync([&] { loading = !tables_->adViewLoadingFrameCount.empty(); });
    return loading;
}

std::shared_ptr<DVAAdViewResourceCollection> DVAAdURLStash::collectionForAdViewKey(const DVAAdViewKey& key) {
    std::shared_ptr<DVAAdViewResourceCollection> collection;
    lockQueue_->sync([&] { collection = tables_->existingCollection(key); });
    return collection;
}
