#pragma once
// DVACSIZMSGHandler: lets an ad page add its own timings ("tick"),
// experiment IDs ("experiment") and extra parameters ("extra") to the
// latency report of the action "make_wv", through the one message
// "instrument". The CSI recorder comes from its delegate (the ad view
// delegate that made it); without one every message is taken and has no
// effect. Main thread.
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/web/DVAZMSGHandler.h"

#include <cstddef>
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
// The most tick labels a hub and extra parameters a recorder take from pages,
// as many as the experiment ids a recorder keeps. A page may send any number
// for as long as its slot lives: past the limit new ones are left out, while
// those already there still change.
inline constexpr std::size_t kDVACSIMaximumPageEntryCount = kDVACSIMaximumExperimentIDCount;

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
