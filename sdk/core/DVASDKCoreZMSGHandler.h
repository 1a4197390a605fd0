#pragma once
// DVASDKCoreZMSGHandler: the native end of the SDK core page. One per core
// web view. The page's replies to native calls (ad URLs, fetched ads,
// invalid requests, constants, results) and its refresh requests go to the
// delegate, the SDK core controller; the handler's own page services join
// its action table next to them.
// Messages arrive on the main thread; the forwarding actions call the
// delegate later on the main queue, "result" and the refresh pause and
// resume call it at once.
#include "sdk/core/DVAZMSGHandler.h"

#include <memory>
#include <optional>
#include <set>
#include <string>

class DVASDKCoreWebView;
class DVASDKCoreZMSGHandler;

class DVASDKCoreZMSGHandlerDelegate {
public:
    using Handler = std::shared_ptr<DVASDKCoreZMSGHandler>;
    virtual ~DVASDKCoreZMSGHandlerDelegate() = default;
    virtual void SDKCoreZMSGHandlerLoadAdURLWithRequestIDParameters(const Handler& handler,
                                                                     const std::optional<std::string>& requestID,
                                                                     const platform::Dictionary& parameters) = 0;
    virtual void SDKCoreZMSGHandlerLoadAdWithRequestIDParameters(const Handler& handler,
                                                                  const std::optional<std::string>& requestID,
                                                                  const platform::Dictionary& parameters) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveInvalidAdWithRequestIDParameters(
        const Handler& handler, const std::optional<std::string>& requestID, const platform::Dictionary& parameters) = 0;
    virtual void SDKCoreZMSGHandlerDidLoadSDKConstants(const Handler& handler, const platform::Dictionary& constants) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveSDKCoreUpdateNotification(const Handler& handler) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveResultActionWithRequestIDArguments(const Handler& handler,
                                                                               const std::string& requestID,
                                                                               const platform::Dictionary& arguments) = 0;
    virtual void SDKCoreZMSGHandlerDidReceivePauseSDKCoreRefreshAction(const Handler& handler) = 0;
    virtual void SDKCoreZMSGHandlerDidReceiveResumeSDKCoreRefreshAction(const Handler& handler) = 0;
};

class DVASDKCoreZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVASDKCoreZMSGHandler> create() { return std::make_shared<DVASDKCoreZMSGHandler>(); }

    std::shared_ptr<DVASDKCoreWebView> SDKCoreWebView() const { return SDKCoreWebView_.lock(); }
    void setSDKCoreWebView(const std::shared_ptr<DVASDKCoreWebView>& webView) { SDKCoreWebView_ = webView; }
    std::shared_ptr<DVASDKCoreZMSGHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<DVASDKCoreZMSGHandlerDelegate>& delegate) { delegate_ = delegate; }

    const DVAZMSGActionTable* actionBlockDictionary() const override;

    void adViewDidReceiveloadAdURLAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveLoadAdAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveInvalidAdRequestAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveloadSDKConstantsAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSDKCoreReloadRequestWithParameters(const DVAAdViewPtr& adView,
                                                            const platform::Dictionary& parameters);
    void adViewDidReceiveResultAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveSDKCoreRefreshAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    std::string className() const override { return "DVASDKCoreZMSGHandler"; }

private:
    std::shared_ptr<DVASDKCoreZMSGHandler> selfHandler() {
        return std::static_pointer_cast<DVASDKCoreZMSGHandler>(shared_from_this());
    }
    // Calls the delegate later on the main queue; the handler lives until then.
    void forwardLater(std::function<void(DVASDKCoreZMSGHandlerDelegate&, const DVASDKCoreZMSGHandlerDelegate::Handler&)> call);

    std::weak_ptr<DVASDKCoreWebView> SDKCoreWebView_;
    std::weak_ptr<DVASDKCoreZMSGHandlerDelegate> delegate_;
    // Request IDs that currently ask the page's automatic refresh to pause (main thread).
    std::set<std::int64_t> SDKCoreRefreshPauseIDs_;
};
