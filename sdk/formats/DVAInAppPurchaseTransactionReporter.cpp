/*
 * Turns purchased payment transactions into conversion pings. The payment queue's callback drops
 * repeats on the main thread and builds a record of strings for each new purchase; if the product
 * cache lacks a product, a store request comes first. The application parameters join the records
 * on the main queue, then the URL template is expanded and handed to the pinger on the global
 * queue. The pinger's callback leads back to the main thread, where the identifier is stored for
 * later launches. The in-memory set and the stored list are therefore used on one thread.
 */
#include "sdk/formats/DVAInAppPurchaseTransactionReporter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadAssertions.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAReplaceContentAdditions.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/render/DVAInAppPurchaseProductCache.h"

#include <algorithm>
#include <set>

namespace {

// A regular-expression pattern that matches exactly the name.
std::string literalPattern(const std::string& name) {
    std::string pattern;
    for (char c : name) {
        // Metacharacters get a backslash, so a key "a.b" becomes "a\.b" and does not match "axb".
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

} // namespace

std::shared_ptr<DVAInAppPurchaseTransactionReporter> DVAInAppPurchaseTransactionReporter::sharedInstance() {
    // The shared pointer is allocated and never freed, so no destructor runs at process exit while
    // a queue may still hold work. The private constructor rules out make_shared.
    static auto* instance =
        new std::shared_ptr<DVAInAppPurchaseTransactionReporter>(new DVAInAppPurchaseTransactionReporter());
    return *instance;
}

void DVAInAppPurchaseTransactionReporter::enableReporting() {
    // Test and switch are one step: of two threads enabling at once, one sees false and adds the
    // observer, and the other returns.
    if (reportingEnabled_.exchange(true)) return;
    platform::PaymentQueue::defaultQueue()->addTransactionObserver(
        std::static_pointer_cast<DVAInAppPurchaseTransactionReporter>(shared_from_this()));
}

void DVAInAppPurchaseTransactionReporter::disableReporting() {
    // Set ahead of the early return, so an opt-out counts even when reporting was never on.
    // enableReporting does not look at this flag; shouldBeEnabled does, so it has to be asked
    // first.
    wasDisabled_ = true;
    if (!reportingEnabled_.exchange(false)) return;
    platform::PaymentQueue::defaultQueue()->removeTransactionObserver(
        std::static_pointer_cast<DVAInAppPurchaseTransactionReporter>(shared_from_this()));
}

bool DVAInAppPurchaseTransactionReporter::shouldBeEnabled() const {
    if (wasDisabled_) return false;
    std::vector<std::string> classes{kDVADefaultIAPEquivalentClass};
    if (auto configured = platform::UserDefaults::standard()->arrayForKey(kDVAIAPEquivalentClassesKey)) {
        // A configured list replaces the default class instead of adding to it. An empty list
        // leaves nothing to look for, and the answer is then yes; entries that are not strings are
        // skipped.
        classes.clear();
        for (const auto& name : *configured)
            if (const std::string* text = name.asString()) classes.push_back(*text);
    }
    const auto& registry = platform::ClassRegistry::shared();
    return std::none_of(classes.begin(), classes.end(), [&](const std::string& name) { return registry.hasClass(name); });
}

platform::Dictionary DVAInAppPurchaseTransactionReporter::recordForTransaction(
    const platform::PaymentTransaction& transaction) {
    const auto& payment = transaction.payment();
    // An absent date becomes 0, and 0 is written as "missing".
    const double date = transaction.transactionDate().value_or(0);
    const std::string timestamp = date != 0 ? platform::format("%f", {date}) : "missing";
    // The keys are placeholder names of the URL template. A transaction without a payment still
    // gives a complete record, with an empty sku and the quantity "0".
    return {
        {"sku", payment ? payment->productIdentifier() : std::string()},
        {"transactionid", transaction.transactionIdentifier().value_or("missing")},
        {"quantity", std::to_string(payment ? payment->quantity() : 0)},
        {"timestamp", timestamp},
    };
}

bool DVAInAppPurchaseTransactionReporter::isReportedElseTakeUp(const std::string& transactionID) {
    platform::assertIsMainThread();
    // The insert tests and marks in one step, so a second delivery in this process stops here even
    // while the first one's ping is still on its way. The stored list is read just for identifiers
    // new to the process.
    if (!takenUp_.insert(transactionID).second) return true;
    auto reported = platform::UserDefaults::standard()->arrayForKey(kDVAIAPReportedTransactionIDsKey);
    return reported && std::any_of(reported->begin(), reported->end(), [&](const platform::Value& seen) {
        const std::string* text = seen.asString();
        return text && *text == transactionID;
    });
}

void DVAInAppPurchaseTransactionReporter::rememberReported(const std::string& transactionID) {
    platform::assertIsMainThread();
    auto defaults = platform::UserDefaults::standard();
    platform::Array reported = defaults->arrayForKey(kDVAIAPReportedTransactionIDsKey).value_or(platform::Array{});
    // An identifier already stored keeps its old place; it does not move to the newest end.
    for (const auto& seen : reported)
        if (const std::string* text = seen.asString(); text && *text == transactionID) return;
    reported.emplace_back(transactionID);
    // The oldest entries are at the front, so the excess is cut there: with 200 stored, the new
    // one makes 201, and 201 - 200 = 1 entry goes.
    if (reported.size() > kDVAIAPReportedTransactionIDsLimit)
        reported.erase(reported.begin(), reported.begin() + static_cast<std::ptrdiff_t>(reported.size() -
                                                                                         kDVAIAPReportedTransactionIDsLimit));
    defaults->setObjectForKey(reported, kDVAIAPReportedTransactionIDsKey);
}

void DVAInAppPurchaseTransactionReporter::paymentQueueUpdatedTransactions(
    platform::PaymentQueue&, const std::vector<platform::PaymentTransactionPtr>& transactions) {
    platform::assertIsMainThread();
    std::vector<platform::Dictionary> records;
    // A set, so two purchases of one uncached product ask the store for it once.
    std::set<std::string> missing;
    auto cache = DVAInAppPurchaseProductCache::sharedInstance();
    for (const auto& transaction : transactions) {
        // Other states are passed over before the identifier is taken up. Taken up in an earlier
        // state, the transaction would later be skipped as a repeat when it is purchased.
        if (!transaction || transaction->transactionState() != platform::PaymentTransactionState::Purchased) continue;
        // Delivered again (the same batch, a later batch or a later launch): reported once.
        if (const auto& identifier = transaction->transactionIdentifier()) {
            if (isReportedElseTakeUp(*identifier)) continue;
        }
        // Also reached by a transaction without an identifier: nothing can recognise it again, so
        // each delivery of it gives a record.
        records.push_back(recordForTransaction(*transaction));
        const auto& payment = transaction->payment();
        if (payment && !payment->productIdentifier().empty() &&
            !cache->cachedProductForProductID(payment->productIdentifier()))
            missing.insert(payment->productIdentifier());
    }
    if (records.empty()) return;
    auto self = std::static_pointer_cast<DVAInAppPurchaseTransactionReporter>(shared_from_this());
    if (!missing.empty()) {
        // Whatever the store answers, the purchases are reported.
        cache->requestProductsWithProductIdentifiersQueueCompletionHandler(
            std::move(missing), platform::DispatchQueue::main(),
            [self, records](auto, auto, auto) { self->reportTransactionsFromArray(records); });
        return;
    }
    // Queued although this is the main thread, so the callback returns to the payment queue before
    // the reporting starts.
    platform::DispatchQueue::main()->async([self, records = std::move(records)] { self->reportTransactionsFromArray(records); });
}

void DVAInAppPurchaseTransactionReporter::reportTransactionsFromArray(std::vector<platform::Dictionary> records) {
    // Gathered before the hop to the global queue and carried along with the block, so the records
    // of one batch share the same values.
    platform::Dictionary shared = DVAApplication::sharedInstance()->parameters();
    shared.set("iapsource", "auto");
    auto self = std::static_pointer_cast<DVAInAppPurchaseTransactionReporter>(shared_from_this());
    platform::DispatchQueue::global()->async([self, records = std::move(records), shared = std::move(shared)] {
        self->reportTransactionsFromArraySharedParameters(records, shared);
    });
}

std::string DVAInAppPurchaseTransactionReporter::reportFormat() {
    // A configured format is the whole URL: neither the base URL nor the path and query are added
    // to it.
    if (auto configured = platform::UserDefaults::standard()->stringForKey(kDVAIAPReportFormatKey)) return *configured;
    return dva_adsBaseURLString() + kDVAConversionPath + kDVAConversionQuery;
}

std::optional<std::string> DVAInAppPurchaseTransactionReporter::formattedPrice(const platform::Decimal& price) {
    // Built once, since C++ lets one thread run the initialiser of a local static while others
    // wait, and kept for good. The fixed locale keeps the decimal sign a point on every device.
    // With six optional decimals and floor rounding, 1.23456789 is written as 1.234567.
    static const auto* formatter = [] {
        auto* made = new platform::NumberFormatter();
        made->setLocale(platform::Locale::create("en_US"));
        made->setPositiveFormat("#.######");
        made->setNegativeFormat("-#.######");
        made->setRoundingMode(platform::NumberFormatter::RoundingMode::Floor);
        return made;
    }();
    return formatter->stringFromNumber(price);
}

std::string DVAInAppPurchaseTransactionReporter::expandedReportURLString(const std::string& format,
                                                                         const platform::Dictionary& parameters) {
    // Escaping also turns any "@" of a value into "%40", so no value opens a placeholder.
    std::string expanded = format;
    // For example, "sku=@sku@" with the sku "a@b" becomes "sku=a%40b".
    for (const auto& [key, value] : parameters) {
        dva_replaceAtQuotedKeywordPatternWithString(expanded, literalPattern(key),
                                                    dva_stringByEscapingAsURLParameter(value.stringValue()));
    }
    // The order matters: unfilled placeholders go while "@@" can still be told from a keyword's
    // quotes. Unescaping first would make single "@" signs that the removal could take for quotes.
    dva_removeAtQuotedKeywords(expanded);
    dva_unescapeAts(expanded);
    return expanded;
}

void DVAInAppPurchaseTransactionReporter::reportTransactionsFromArraySharedParameters(
    const std::vector<platform::Dictionary>& records, const platform::Dictionary& sharedParameters) {
    // The template and the retry suffix are read once, so a settings change halfway does not split
    // a batch.
    const std::string format = reportFormat();
    const std::string retrySuffix =
        platform::UserDefaults::standard()->stringForKey(kDVAIAPRetrySuffixKey).value_or(kDVADefaultIAPRetrySuffix);
    auto cache = DVAInAppPurchaseProductCache::sharedInstance();
    for (const auto& record : records) {
        platform::Dictionary parameters = sharedParameters;
        // The record is laid over the shared parameters, so its value wins where both have the
        // same key.
        for (const auto& [key, value] : record) parameters.set(key, value);
        const std::string sku = record.get("sku").stringValue();
        // A product still not cached adds neither price nor currency code, and the ping goes out
        // all the same. A cached product without a price sends "missing"; a price that cannot be
        // formatted sets nothing.
        if (auto product = sku.empty() ? nullptr : cache->cachedProductForProductID(sku)) {
            if (!product->price()) parameters.set("price", "missing");
            else if (auto price = formattedPrice(*product->price())) parameters.set("price", *price);
            if (auto currency = product->priceLocale().currencyCode()) parameters.set("currencycode", *currency);
        }
        const std::string expanded = expandedReportURLString(format, parameters);
        // Remembered across launches only once the ping cannot be lost.
        std::function<void()> secured;
        const std::string transactionID = record.get("transactionid").stringValue();
        // The word recordForTransaction writes for an absent identifier must not enter the stored
        // list, so the callback stays empty for it.
        if (transactionID != "missing") {
            secured = [self = std::static_pointer_cast<DVAInAppPurchaseTransactionReporter>(shared_from_this()),
                       transactionID] {
                // rememberReported asserts the main thread, so the callback hops there whatever
                // thread it is called on.
                platform::DispatchQueue::main()->async([self, transactionID] { self->rememberReported(transactionID); });
            };
        }
        // The retry URL is the same URL with the suffix appended. The default suffix starts with
        // "&", so a configured format has to bring its own query.
        DVAPinger::sharedInstance()->pingWithRetryGroupKeyURLRetryURLString(
            kDVAAutoIAPRetryGroupKey, platform::URL::create(expanded), expanded + retrySuffix, std::move(secured));
    }
}
