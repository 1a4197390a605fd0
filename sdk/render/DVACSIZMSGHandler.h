#pragma once
// DVACSIZMSGHandler: lets an ad page add its own timings ("tick"),
// experiment IDs ("experiment") and extra parameters ("extra") to the
// latency report of the action "make_wv", through the one message
// "instrument". The CSI recorder comes from its delegate (the ad view
// delegate that made it); without one every message is taken and has no
// effect. Main thread.
#include "sdk/web/DVAZMSGHandler.h"

#include <memory>

class DVACSI;
class DVACSIZMSGHandler;

class DVACSIZMSGHandlerDelegate {
public:
    virtual ~DVACSIZMSGHandlerDelegate() = default;
    // The CSI recorder the page's instrumentation reports to (nullptr: none).
    virtual std::shared_ptr<DVACSI> CSIForZMSGHandler(const std::shared_ptr<DVAZMSGHandler>& handler) { return nullptr; }
};

inline constexpr const char* kDVACSIMakeWebViewAction = "make_wv";

class DVACSIZMSGHandler : public DVAZMSGHandler {
public:
    static std::shared_ptr<DVACSIZMSGHandler> create() {
        return std::shared_ptr<DVACSIZMSGHandler>(new DVACSIZMSGHandler());
    }

    std::shared_ptr<DVACSIZMSGHandlerDelegate> CSIDelegate() const { return CSIDelegate_.lock(); }
    void setCSIDelegate(const std::shared_ptr<DVACSIZMSGHandlerDelegate>& delegate) { CSIDelegate_ = delegate; }
    std::shared_ptr<DVACSI> CSI();

    const DVAZMSGActionTable* actionBlockDictionary() const override;
    void adViewDidReceiveCSINotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveTickAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveExperimentAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);
    void adViewDidReceiveExtraAction(const DVAAdViewPtr& adView, const platform::Dictionary& parameters);

    std::string className() const override { return "DVACSIZMSGHandler"; }

private:
    DVACSIZMSGHandler() = default;

    std::weak_ptr<DVACSIZMSGHandlerDelegate> CSIDelegate_;
};
