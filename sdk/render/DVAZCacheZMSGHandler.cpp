/*
 * Turns a "zcache" message into a prefetch through two table lookups. The outer table routes the
 * message to adViewDidReceiveZCacheAction, which picks the inner entry by the "action" value; that
 * entry checks the URL and passes it to the loader. Input that fails a check is dropped without a
 * reply.
 */
#include "sdk/render/DVAZCacheZMSGHandler.h"

#include "platform/foundation/URL.h"
#include "sdk/net/DVAZCacheURLLoader.h"

std::shared_ptr<DVAZCacheZMSGHandler> DVAZCacheZMSGHandler::create() {
    return std::shared_ptr<DVAZCacheZMSGHandler>(new DVAZCacheZMSGHandler());
}

DVAZCacheZMSGHandler::DVAZCacheZMSGHandler() : zcacheURLLoader_(DVAZCacheURLLoader::create()) {}

const DVAZMSGActionTable* DVAZCacheZMSGHandler::actionBlockDictionary() const {
    // Built once and shared by every handler, which works because an entry receives its handler as
    // an argument when it is called.
    static const DVAZMSGActionTable table{{"zcache", action(&DVAZCacheZMSGHandler::adViewDidReceiveZCacheAction)}};
    return &table;
}

const DVAZMSGActionTable& DVAZCacheZMSGHandler::subActionBlockDictionary() {
    static const DVAZMSGActionTable table{
        {"start_cache", action(&DVAZCacheZMSGHandler::adViewDidReceiveStartCacheAction)}};
    return table;
}

void DVAZCacheZMSGHandler::adViewDidReceiveZCacheAction(const DVAAdViewPtr& adView,
                                                        const platform::Dictionary& parameters) {
    const platform::Value* action = parameters.find("action");
    // The type is checked before asString() is dereferenced; a number or a missing value ends
    // here.
    if (!action || !action->isString()) return;
    const DVAZMSGActionTable& actions = subActionBlockDictionary();
    auto entry = actions.find(*action->asString());
    if (entry == actions.end()) return;
    entry->second(*this, adView, parameters);
}

void DVAZCacheZMSGHandler::adViewDidReceiveStartCacheAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    const platform::Value* text = parameters.find("url");
    if (!text || !text->isString()) return;
    // Text that does not parse gives no URL, hence the null test before the scheme is read.
    auto url = platform::URL::create(*text->asString());
    // The scheme is compared as written: "ZCACHE:" is no zcache URL.
    if (!url || url->scheme() != kDVAZCacheURLScheme) return;
    zcacheURLLoader_->prefetchZCacheURL(url);
}
