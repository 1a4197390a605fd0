// The store models: a payment's transaction goes purchasing, then settled as
// the model says, each state seen in turn by the observers on the main
// thread; finishing takes it out of the queue; an observer that joins hears
// of the unfinished ones; those are kept for the next launch. Product
// look-ups answer from the catalogue, fail, or cannot be made.
#include "platform/foundation/AppContainer.h"
#include "platform/services/PaymentQueue.h"
#include "platform/services/ProductsRequest.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace platform;

namespace {

struct Observer : PaymentTransactionObserver {
    void paymentQueueUpdatedTransactions(PaymentQueue&, const std::vector<PaymentTransactionPtr>& transactions) override {
        for (const auto& transaction : transactions) {
            seen.push_back(transaction->payment()->productIdentifier() + ":" +
                           std::to_string(static_cast<int>(transaction->transactionState())));
        }
    }
    std::vector<std::string> seen;
};

using State = PaymentTransactionState;

TEST(Store, PaymentsGoThroughTheirStatesInTurn) {
    auto queue = PaymentQueue::defaultQueue();
    queue->resetModel();  // what earlier tests of the process left in the queue
    auto observer = std::make_shared<Observer>();
    queue->addTransactionObserver(observer);
    queue->addTransactionObserver(observer);
    const struct {
        PaymentQueue::PaymentOutcome outcome;
        const char* product;
        const char* last;
        std::optional<std::int64_t> error;
    } cases[] = {
        {PaymentQueue::PaymentOutcome::Purchased, "a", "a:1", std::nullopt},
        {PaymentQueue::PaymentOutcome::Cancelled, "b", "b:2", kStoreErrorPaymentCancelled},
        {PaymentQueue::PaymentOutcome::Failed, "c", "c:2", kStoreErrorUnknown},
    };
    for (const auto& c : cases) {
        observer->seen.clear();
        queue->setPaymentOutcome(c.outcome);
        auto payment = MutablePayment::paymentWithProductIdentifier(c.product);
        payment->setQuantity(3);
        queue->addPayment(payment);
        payment->setQuantity(9);  // the queue took its own copy
        ASSERT_TRUE(platform::testing::runMainUntil([&] { return observer->seen.size() == 2; }));
        EXPECT_EQ(observer->seen, (std::vector<std::string>{std::string(c.product) + ":0", c.last}));
        auto transaction = queue->transactions().back();
        EXPECT_EQ(transaction->payment()->quantity(), 3);
        EXPECT_EQ(transaction->error() ? std::optional(transaction->error()->code) : std::nullopt, c.error);
        EXPECT_EQ(transaction->transactionIdentifier().has_value(), !c.error);
        queue->finishTransaction(transaction);
        EXPECT_EQ(queue->finishedTransactions().back(), transaction);
    }
    EXPECT_TRUE(queue->transactions().empty());

    // Pending: a purchasing transaction cannot be finished.
    queue->setPaymentOutcome(PaymentQueue::PaymentOutcome::Pending);
    queue->addPayment(MutablePayment::paymentWithProductIdentifier("d"));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return queue->transactions().size() == 1; }));
    queue->finishTransaction(queue->transactions()[0]);
    EXPECT_EQ(queue->transactions().size(), 1u);

    // Not allowed: failed at once, whatever the model says.
    PaymentQueue::setCanMakePayments(false);
    observer->seen.clear();
    queue->addPayment(MutablePayment::paymentWithProductIdentifier("e"));
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return observer->seen.size() == 2; }));
    EXPECT_EQ(observer->seen[1], "e:2");
    EXPECT_EQ(queue->transactions().back()->error()->code, kStoreErrorPaymentNotAllowed);
    PaymentQueue::setCanMakePayments(true);

    // A removed observer hears nothing more; one that joins hears the settled unfinished ones.
    queue->removeTransactionObserver(observer);
    observer->seen.clear();
    queue->simulatePurchase("f");
    auto late = std::make_shared<Observer>();
    queue->addTransactionObserver(late);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return late->seen.size() >= 2; }));
    // The purchase's update, queued first, already reaches the late observer;
    // the replay then brings the failed one (the purchasing one stays unsaid).
    EXPECT_TRUE(observer->seen.empty());
    EXPECT_EQ(late->seen, (std::vector<std::string>{"f:1", "e:2"}));
}

// What a launch left unfinished is in the queue at the next one; what was
// still purchasing, or a broken entry, is not. The queue reads its file when
// it is made, so this test runs in a process of its own.
TEST(Store, UnfinishedTransactionsOutliveTheLaunch) {
    const std::string path = AppContainer::libraryDirectory() + "/StoreModel/unfinished-transactions.json";
    std::filesystem::create_directories(AppContainer::libraryDirectory() + "/StoreModel");
    std::ofstream(path) << R"([{"product": "gems", "quantity": 2, "state": 1, "id": "t-1", "date": 12.5},
                                {"product": "coins", "quantity": 1, "state": 2, "error": 2},
                                {"product": "early", "quantity": 1, "state": 0},
                                {"quantity": 1, "state": 1}, 7])";
    auto queue = PaymentQueue::defaultQueue();
    auto kept = queue->transactions();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->payment()->productIdentifier(), "gems");
    EXPECT_EQ(kept[0]->payment()->quantity(), 2);
    EXPECT_EQ(kept[0]->transactionState(), State::Purchased);
    EXPECT_EQ(kept[0]->transactionIdentifier(), "t-1");
    EXPECT_EQ(kept[0]->transactionDate(), 12.5);
    EXPECT_EQ(kept[1]->error()->code, kStoreErrorPaymentCancelled);

    queue->finishTransaction(kept[0]);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("gems"), std::string::npos) << text;
    EXPECT_NE(text.find("coins"), std::string::npos) << text;
}

// A save that cannot be written whole (here the file may not grow, as on a
// full disk) leaves the file of the save before it, as it was; the next save
// that can be written replaces it.
TEST(Store, AFailedSaveLeavesTheSavedTransactionsWhole) {
    auto queue = PaymentQueue::defaultQueue();
    queue->resetModel();
    const std::string directory = AppContainer::libraryDirectory() + "/StoreModel";
    const std::string path = directory + "/unfinished-transactions.json";
    auto contents = [&] {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    queue->simulatePurchase("kept");
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return queue->transactions().size() == 1; }));
    const std::string saved = contents();
    ASSERT_NE(saved.find("kept"), std::string::npos) << saved;

    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = previous;
    limited.rlim_cur = saved.size();
    setrlimit(RLIMIT_FSIZE, &limited);
    queue->simulatePurchase("unsaved");
    const bool settled = platform::testing::runMainUntil([&] { return queue->transactions().size() == 2; });
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(settled);

    EXPECT_EQ(contents(), saved);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) files.push_back(entry.path().filename());
    EXPECT_EQ(files, std::vector<std::string>{"unfinished-transactions.json"}) << "no partial file beside it";
    queue->finishTransaction(queue->transactions()[0]);
    const std::string next = contents();
    EXPECT_EQ(next.find("kept"), std::string::npos) << next;
    EXPECT_NE(next.find("unsaved"), std::string::npos) << next;
}

TEST(Store, ProductLookUpsAnswerFromTheCatalogue) {
    struct Delegate : ProductsRequestDelegate {
        void productsRequestDidReceiveResponse(ProductsRequest&, const ProductsResponsePtr& response) override {
            for (const auto& product : response->products()) found.push_back(product->productIdentifier());
            invalid = response->invalidProductIdentifiers();
            ++answers;
        }
        void requestDidFailWithError(ProductsRequest&, const Error& error) override {
            failure = error;
            ++answers;
        }
        std::vector<std::string> found, invalid;
        std::optional<Error> failure;
        int answers = 0;
    };
    ProductsRequest::setCatalog({Product::create("gems", Decimal::fromString("0.99"))});
    auto delegate = std::make_shared<Delegate>();
    auto request = ProductsRequest::create({"gems", "ghost"});
    request->setDelegate(delegate);
    request->start();
    request->start();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->answers == 1; }));
    EXPECT_EQ(delegate->found, std::vector<std::string>{"gems"});
    EXPECT_EQ(delegate->invalid, std::vector<std::string>{"ghost"});

    ProductsRequest::setLookUpError(Error(kStoreErrorDomain, 0));
    request = ProductsRequest::create({"gems"});
    request->setDelegate(delegate);
    request->start();
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return delegate->answers == 2; }));
    EXPECT_TRUE(delegate->failure);
    EXPECT_EQ(ProductsRequest::startedRequests().size(), 2u);

    ProductsRequest::setRefusesRequests(true);
    EXPECT_EQ(ProductsRequest::create({"gems"}), nullptr);
    ProductsRequest::resetModel();
    EXPECT_TRUE(ProductsRequest::startedRequests().empty());
}

} // namespace
