#include "sdk/core/DVASDKCoreZMSGHandler.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/DVAJSONAdditions.h"

namespace {
std::optional<std::string> requestIDOf(const platform::Dictionary& parameters) {
    const platform::Value* value = parameters.find("request_id");
    if (!value || value->isNull()) return std::nullopt;
    return value->stringValue();
}
} // namespace

const DVAZMSGActionTable* DVASDKCoreZMSGHandler::actionBlockDictionary() const {
    static const DVAZMSGActionTable table{
        {"loadAdURL", action(&DVASDKCoreZMSGHandler::adViewDidReceiveloadAdURLAction)},
        {"loadAd", action(&DVASDKCoreZMSGHandler::adViewDidReceiveLoadAdAction)},
        {"invalidRequest", action(&DVASDKCoreZMSGHandler::adViewDidReceiveInvalidAdRequestAction)},
        {"loadSdkConstants", action(&DVASDKCoreZMSGHandler::adViewDidReceiveloadSDKConstantsAction)},
        {"requestReload", action(&DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreReloadRequestWithParameters)},
        {"result", action(&DVASDKCoreZMSGHandler::adViewDidReceiveResultAction)},
        {"sdkCoreRefresh", action(&DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreRefreshAction)},
    };
    return &table;
}

void DVASDKCoreZMSGHandler::forwardLater(
    std::function<void(DVASDKCoreZMSGHandlerDelegate&, const DVASDKCoreZMSGHandlerDelegate::Handler&)> call) {
    auto self = selfHandler();
    platform::DispatchQueue::main()->async([self, call = std::move(call)] {
        if (auto delegate = self->delegate()) call(*delegate, self);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveloadAdURLAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    forwardLater([requestID = requestIDOf(parameters), parameters](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(self, requestID, parameters);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveLoadAdAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    const platform::Value* fetched = parameters.find("fetched_ad");
    if (!fetched || !fetched->isString()) return;
    platform::Error error;
    auto decoded = dva_decodedJSONObjectError(*fetched->asString(), &error);
    // Only an object describes an ad; any other JSON value is ignored.
    if (!decoded || !decoded->isDictionary()) return;
    forwardLater([requestID = requestIDOf(parameters), ad = *decoded->asDictionary()](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(self, requestID, ad);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveInvalidAdRequestAction(const DVAAdViewPtr&,
                                                                   const platform::Dictionary& parameters) {
    forwardLater([requestID = requestIDOf(parameters), parameters](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(self, requestID, parameters);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveloadSDKConstantsAction(const DVAAdViewPtr&,
                                                                   const platform::Dictionary& parameters) {
    forwardLater([parameters](auto& delegate, const auto& self) {
        delegate.SDKCoreZMSGHandlerDidLoadSDKConstants(self, parameters);
    });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreReloadRequestWithParameters(const DVAAdViewPtr&,
                                                                               const platform::Dictionary&) {
    forwardLater([](auto& delegate, const auto& self) { delegate.SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(self); });
}

void DVASDKCoreZMSGHandler::adViewDidReceiveResultAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto requestID = requestIDOf(parameters);
    if (!requestID) return;
    if (auto delegate = this->delegate())
        delegate->SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(selfHandler(), *requestID, parameters);
}

void DVASDKCoreZMSGHandler::adViewDidReceiveSDKCoreRefreshAction(const DVAAdViewPtr&,
                                                                 const platform::Dictionary& parameters) {
    const std::string refresh = parameters.get("refresh").isNull() ? "" : parameters.get("refresh").stringValue();
    auto delegate = this->delegate();
    if (refresh == "cancel") {
        SDKCoreRefreshPauseIDs_.clear();
        if (delegate) delegate->SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(selfHandler());
        return;
    }
    const platform::Value* requestID = parameters.find("request_id");
    if (!requestID) return;
    const std::int64_t value = requestID->integerValue();
    if (refresh == "pause") SDKCoreRefreshPauseIDs_.insert(value);
    else if (refresh == "resume") SDKCoreRefreshPauseIDs_.erase(value);
    if (!delegate) return;
    if (!SDKCoreRefreshPauseIDs_.empty()) delegate->SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(selfHandler());
    else delegate->SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(selfHandler());
}
