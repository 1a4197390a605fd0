// The system screens the SDK presents: the store page records what it was
// asked to show and answers its load; the store page and the composers tell
// their (weakly held) delegates when the user is done.
#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "platform/services/StoreProductViewController.h"
#include "platform/testing/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// One object hears all three screens and writes to one list, so the test can check the order of
// calls across them as well as their content.
struct Delegate : StoreProductViewControllerDelegate, MailComposeViewControllerDelegate,
                  MessageComposeViewControllerDelegate {
    std::vector<std::string> heard;
    void productViewControllerDidFinish(const std::shared_ptr<StoreProductViewController>&) override {
        heard.push_back("store");
    }
    void mailComposeControllerDidFinishWithResultError(const std::shared_ptr<MailComposeViewController>&,
                                                       MailComposeResult result, const std::optional<Error>& error) override {
        // The result is logged as its number, and " error" is added only when an error came along:
        // Failed with an error gives "mail 3 error".
        heard.push_back("mail " + std::to_string(static_cast<int>(result)) + (error ? " error" : ""));
    }
    void messageComposeViewControllerDidFinishWithResult(const std::shared_ptr<MessageComposeViewController>&,
                                                         MessageComposeResult result) override {
        heard.push_back("message " + std::to_string(static_cast<int>(result)));
    }
};

TEST(StoreProductViewController, RecordsTheProductAndAnswersTheLoadLater) {
    auto page = StoreProductViewController::create();
    bool loaded = false;
    // The completion writes to a local by reference, so the test has to wait for it before
    // returning.
    page->loadProductWithParametersCompletion({{kStoreProductParameterITunesItemIdentifier, "42"}},
                                              [&](bool result, const std::optional<Error>& error) {
        loaded = result && !error;
    });
    EXPECT_FALSE(loaded);  // never inside the call
    // The parameters can be read as soon as the call returns, before the load has been answered.
    EXPECT_EQ(page->productParameters().get(kStoreProductParameterITunesItemIdentifier).stringValue(), "42");
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return loaded; }));
    page->loadProductWithParametersCompletion({}, nullptr);  // no completion is fine
}

TEST(SystemScreens, FinishingTellsALivingDelegateOnly) {
    auto delegate = std::make_shared<Delegate>();
    auto page = StoreProductViewController::create();
    auto mail = std::make_shared<MailComposeViewController>();
    auto message = std::make_shared<MessageComposeViewController>();
    page->setDelegate(delegate);
    mail->setMailComposeDelegate(delegate);
    message->setMessageComposeDelegate(delegate);
    page->finish();
    // Each screen is finished by hand, in the order the expected list has them; only the mail
    // composer passes an error.
    mail->finishWithResultError(MailComposeResult::Failed, Error("test", 1));
    message->finishWithResult(MessageComposeResult::Sent);
    EXPECT_EQ(delegate->heard, (std::vector<std::string>{"store", "mail 3 error", "message 1"}));
    // This was the only strong reference, as the screens hold their delegate weakly. The delegate
    // is destroyed here, and the three calls below must cope with an expired one.
    delegate.reset();
    page->finish();
    // The error is left out here, which the signature allows.
    mail->finishWithResultError(MailComposeResult::Sent);
    message->finishWithResult(MessageComposeResult::Sent);  // nobody to tell: nothing happens
    EXPECT_TRUE(MailComposeViewController::canSendMail());
    // The setting belongs to the class and not to a composer, so it would carry over into later
    // tests if it were not put back.
    MailComposeViewController::setCanSendMail(false);
    EXPECT_FALSE(MailComposeViewController::canSendMail());
    MailComposeViewController::setCanSendMail(true);  // as the phone model starts
}

} // namespace
