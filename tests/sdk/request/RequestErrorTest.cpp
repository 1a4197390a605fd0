/*
 * Pins down what a DVARequestError exposes: its domain, its code, its message texts and the
 * entries of its userInfo. Each test builds an error through one of the static factories and reads
 * it back through the accessors, the userInfo dictionary or the underlying error. The tests share
 * no fixture, and those about a request or a cause build that object themselves.
 */
#include "platform/net/HTTPURLResponse.h"
#include "sdk/ad/DVARequest.h"
#include "sdk/values/DVARequestError.h"

#include <gtest/gtest.h>

namespace {

struct CodeCase {
    std::int64_t code;
    const char* message;
};

TEST(RequestErrorTest, EveryCodeCarriesItsFixedTextInTheAdsDomain) {
    // Code 4 is left out because its text depends on the device; the next test covers it. The last
    // two rows, 99 and -1, have no text of their own: they keep their number but read like code 0.
    const CodeCase cases[] = {
        {0, "Request Error: Invalid ad request parameter(s). Check the Xcode console for details."},
        {1, "Request Error: No ad to show."},
        {2, "Request Error: A network error occurred."},
        {3, "Request Error: Server error processing the request."},
        {5, "Request Error: The Dovade Ad request was unable to be fulfilled before a timeout occurred."},
        {6, "Request Error: Will not send request because interstitial object has been used."},
        {7, "Request Error: The mediation response was invalid."},
        {8, "Request Error: Cannot find an ad network adapter for mediation."},
        {9, "Request Error: No ad to show from all configured ad networks."},
        {10, "Request Error: Incompatible ad type requested."},
        {11, "Request Error: Internal error."},
        {12, "Request Error: Invalid argument."},
        {13, "Request Error: Received invalid response."},
        {99, "Request Error: Invalid ad request parameter(s). Check the Xcode console for details."},
        {-1, "Request Error: Invalid ad request parameter(s). Check the Xcode console for details."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        DVARequestError error = DVARequestError::errorWithCode(c.code);
        EXPECT_EQ(error.domain, "com.dovade.ads");
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.localizedDescription(), c.message);
        EXPECT_EQ(error.localizedFailureReason(), c.message);
        // Nothing beyond two entries may appear in an error made from a code alone. A factory that
        // adds a key to plain errors fails here.
        EXPECT_EQ(error.userInfo.size(), 2u);
    }
}

TEST(RequestErrorTest, OperatingSystemTextQuotesTheDeviceVersionAndTheMinimum) {
    std::string text = DVARequestError::errorWithCode(4).localizedDescription();
    // Only the start and the end are compared, because the version between them varies with the
    // machine that runs the test.
    EXPECT_TRUE(text.starts_with("Request Error: This device's OS is ")) << text;
    EXPECT_TRUE(text.ends_with(". It is below the minimum of 6.0.")) << text;
    EXPECT_EQ(text.find("(null)"), std::string::npos);
}

TEST(RequestErrorTest, ACustomMessageEvenEmptyReplacesTheCodeText) {
    // An empty message still counts as given, so the factory must not fall back to the network
    // error text of code 2.
    EXPECT_EQ(DVARequestError::errorWithCodeCustomMessage(2, "").localizedDescription(), "");
    EXPECT_EQ(DVARequestError::errorWithCodeCustomMessage(2, "Boom").localizedFailureReason(), "Boom");
}

TEST(RequestErrorTest, OnlyAPositiveStatusAddsHttpStatus) {
    DVARequestError withStatus = DVARequestError::errorWithCodeRequestHTTPStatusCode(3, nullptr, 500);
    const std::string* status = withStatus.userInfo.get("HttpStatus").asString();
    // Stops the test before the pointer is dereferenced, should the entry be missing or not be a
    // string.
    ASSERT_TRUE(status);
    // The phrase after the number is taken from the platform, so the test fixes the format and not
    // the wording for 500.
    EXPECT_EQ(*status, "HTTP status 500: " + platform::HTTPURLResponse::localizedStringForStatusCode(500));
    EXPECT_FALSE(DVARequestError::errorWithCodeRequestHTTPStatusCode(3, nullptr, 0).userInfo.contains("HttpStatus"));
    EXPECT_FALSE(DVARequestError::errorWithCodeRequestHTTPStatusCode(13, nullptr, -1).userInfo.contains("HttpStatus"));
}

TEST(RequestErrorTest, UnderlyingErrorGivesTheMessageAndIsKept) {
    platform::Error cause = platform::Error::withDescription("x.domain", 42, "The cable is loose.");
    // The description of the cause wins over the fixed text of code 2.
    DVARequestError error = DVARequestError::errorWithCodeUnderlyingError(2, cause);
    EXPECT_EQ(error.localizedDescription(), "The cable is loose.");
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->domain, "x.domain");
    EXPECT_EQ(error.underlyingError()->code, 42);

    // Without a cause the same factory falls back to the text of the code and reports no
    // underlying error.
    DVARequestError none = DVARequestError::errorWithCodeUnderlyingError(2, std::nullopt);
    EXPECT_EQ(none.localizedDescription(), "Request Error: A network error occurred.");
    EXPECT_FALSE(none.underlyingError());
}

TEST(RequestErrorTest, GenericConstructionAnswersAnInternalErrorWrappingTheForeignOne) {
    // The domain and code passed in do not become those of the result. It is always code 11 in the
    // SDK's domain, and "x" with 7 can only be reached through the underlying error.
    DVARequestError error = DVARequestError::createWithDomainCodeUserInfo("x", 7, {});
    EXPECT_EQ(error.domain, "com.dovade.ads");
    EXPECT_EQ(error.code, 11);
    ASSERT_TRUE(error.underlyingError());
    EXPECT_EQ(error.underlyingError()->domain, "x");
    EXPECT_EQ(error.underlyingError()->code, 7);
}

TEST(RequestErrorTest, OnlyCode0CopiesTheRequestParameters) {
    auto request = DVARequest::request();
    platform::Dictionary parameters = request->parameters();
    // An empty dictionary would let the loop below pass without checking anything.
    ASSERT_FALSE(parameters.empty());
    DVARequestError invalid = DVARequestError::errorWithCodeRequest(0, request);
    for (const auto& [key, value] : parameters) EXPECT_TRUE(invalid.userInfo.contains(key)) << key;
    // Two entries are what an error has without a request, so none of the parameters were copied
    // for code 1.
    EXPECT_EQ(DVARequestError::errorWithCodeRequest(1, request).userInfo.size(), 2u);
}

TEST(RequestErrorTest, PlainErrorKeepsDomainCodeAndUserInfo) {
    // A positive status gives the error an HttpStatus entry, so the userInfo comparison covers
    // more than the two message texts.
    DVARequestError error = DVARequestError::errorWithCodeRequestHTTPStatusCode(3, nullptr, 404);
    platform::Error plain = error.error();
    EXPECT_EQ(plain.domain, error.domain);
    EXPECT_EQ(plain.code, error.code);
    EXPECT_EQ(plain.userInfo, error.userInfo);
}

} // namespace
