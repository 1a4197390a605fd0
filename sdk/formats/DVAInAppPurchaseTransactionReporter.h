#pragma once
// DVAInAppPurchaseTransactionReporter: watches the default payment queue for
// purchased transactions, whether an ad started them or not, and sends one
// conversion ping per transaction, with price and currency from the product
// cache, through the pinger's persistent retry group kDVAAutoIAPRetryGroupKey
// (a failed ping is sent again later, across launches). It never finishes or
// changes a transaction.
//
// The store hands unfinished transactions over again at every launch, so the
// reporter remembers the identifiers it has reported (the newest
// kDVAIAPReportedTransactionIDsLimit, in the standard user defaults) and
// skips them. A transaction is remembered there only once its ping is safe
// in the pinger's retry group, so a process that ends in between reports it
// again at the next launch; within the process, the transactions taken up
// are kept in memory and not taken up twice.
//
// Threads: transactions are collected on the main thread (checked), where
// the remembered identifiers live; pings are built and handed to the pinger
// on the default global queue. The two flags may be read and set on any thread.
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/services/PaymentQueue.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Settings, written from the SDK core's constants.
inline constexpr const char* kDVAIAPEquivalentClassesKey = "/dovade/ads/iap_equivalent_classes";
inline constexpr const char* kDVAIAPReportFormatKey = "/dovade/ads/iap_report_format";
inline constexpr const char* kDVAIAPRetrySuffixKey = "/dovade/ads/iap_retry_suffix";
// The transactions already reported, oldest first.
inline constexpr const char* kDVAIAPReportedTransactionIDsKey = "/dovade/ads/iap_reported_transaction_ids";
inline constexpr std::size_t kDVAIAPReportedTransactionIDsLimit = 200;

inline constexpr const char* kDVADefaultIAPEquivalentClass = "ZMRMeasurement";
inline constexpr const char* kDVADefaultIAPRetrySuffix = "&retry=1";
inline constexpr const char* kDVAConversionPath = "/ad/conversion/";
inline constexpr const char* kDVAConversionQuery =
    "?appversion=@appversion@&bundleid=@bundleid@&currency_code=@currencycode@&iap_source=@iapsource@&lat=@lat@"
    "&osversion=@osversion@&price=@price@&quantity=@quantity@&rdid=@rdid@&sdkversion=@sdkversion@&sku=@sku@"
    "&timestamp=@timestamp@&transaction_id=@transactionid@";

class DVAInAppPurchaseTransactionReporter : public platform::Object, public platform::PaymentTransactionObserver {
public:
    // Made once, on first use, both flags off. Never destroyed.
    static std::shared_ptr<DVAInAppPurchaseTransactionReporter> sharedInstance();

    std::string className() const override { return "DVAInAppPurchaseTransactionReporter"; }

    // Observes the default payment queue (once).
    void enableReporting();
    // The publisher's opt-out: remembered for the process; stops observing.
    void disableReporting();
    bool reportingEnabled() const { return reportingEnabled_; }
    bool wasDisabled() const { return wasDisabled_; }
    // No when opted out, or when a class of kDVAIAPEquivalentClassesKey (by
    // default kDVADefaultIAPEquivalentClass) exists in the process.
    bool shouldBeEnabled() const;

    // Collects the purchased transactions not reported before; looks up the
    // products the cache lacks (one store request), then reports.
    void paymentQueueUpdatedTransactions(platform::PaymentQueue& queue,
                                         const std::vector<platform::PaymentTransactionPtr>& transactions) override;
    // Adds the application parameters and "iapsource" = "auto", then sends on the global queue.
    void reportTransactionsFromArray(std::vector<platform::Dictionary> records);
    // One conversion ping per record, in order.
    void reportTransactionsFromArraySharedParameters(const std::vector<platform::Dictionary>& records,
                                                     const platform::Dictionary& sharedParameters);

    // The record of a transaction: "sku", "transactionid", "quantity", "timestamp", all strings.
    static platform::Dictionary recordForTransaction(const platform::PaymentTransaction& transaction);
    // The conversion URL template: kDVAIAPReportFormatKey, else the deployment's ad server with
    // kDVAConversionPath and kDVAConversionQuery.
    static std::string reportFormat();
    // The template with each parameter's value, escaped as a URL parameter,
    // in the placeholders of its name; the other placeholders removed, "@@" made "@".
    static std::string expandedReportURLString(const std::string& format, const platform::Dictionary& parameters);
    // The price as the pings write it: at most six decimals rounded down, no
    // grouping, a point; nullopt when it cannot be written (not a number).
    static std::optional<std::string> formattedPrice(const platform::Decimal& price);

private:
    DVAInAppPurchaseTransactionReporter() = default;

    // Main thread: whether the transaction was taken up before (in this
    // process, or reported in an earlier one); takes it up when not.
    bool isReportedElseTakeUp(const std::string& transactionID);
    // Main thread: keeps the transaction among those reported across launches.
    void rememberReported(const std::string& transactionID);

    std::set<std::string> takenUp_;  // main thread

    std::atomic<bool> reportingEnabled_{false};
    std::atomic<bool> wasDisabled_{false};
};
