#include "sdk/render/DVANavigationZMSGHandler.h"

#include "platform/foundation/RegularExpression.h"
#include "sdk/foundation/DVAURLUtilities.h"
#include "sdk/render/DVAAdView.h"

const DVAZMSGActionTable* DVANavigationZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"navigation", action(&DVANavigationZMSGHandler::adViewDidReceiveNavigationNotification)}};
    return &table;
}

void DVANavigationZMSGHandler::adViewDidReceiveNavigationNotification(const DVAAdViewPtr& adView,
                                                                      const platform::Dictionary& parameters) {
    const platform::Value* whitelist = parameters.find("whitelist");
    if (!adView || !whitelist || !whitelist->boolValue()) return;
    const platform::Value* regex = parameters.find("regex");
    // The expression searches with the platform's time limit, so a pattern
    // that backtracks without end cannot hold up the navigation policy.
    adView->setWhitelistedNavigatableURLPatterns(regex ? DVARegularExpressionWithPattern(regex->stringValue()) : nullptr);
}
