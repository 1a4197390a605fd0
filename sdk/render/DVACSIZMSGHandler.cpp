/*
 * Turns the page's "instrument" messages into entries of a latency report. The action table routes
 * each message to one dispatcher, which picks a handler by the "action" parameter. That handler
 * asks the delegate for the CSI object again on every message, so a delegate that has gone away
 * simply makes the message do nothing. A tick is stored as a label in that object and, when its
 * start is known, also as a completed interval on the "make_wv" recorder; experiments and extras
 * go to that recorder alone. Required parameters are checked before anything is written.
 */
#include "sdk/render/DVACSIZMSGHandler.h"

#include "sdk/telemetry/DVACSI.h"
#include "sdk/telemetry/DVACSITimeRecorder.h"
#include "sdk/telemetry/DVACSIVariableTiming.h"

namespace {
constexpr const char* kDefaultStartLabel = "native:view_create";
} // namespace

const DVAZMSGActionTable* DVACSIZMSGHandler::actionBlockDictionary() const {
    // Built on the first call and shared by all handlers, so the returned pointer outlives any one
    // of them.
    static const DVAZMSGActionTable table{
        {"instrument", action(&DVACSIZMSGHandler::adViewDidReceiveCSINotification)},
    };
    return &table;
}

std::shared_ptr<DVACSI> DVACSIZMSGHandler::CSI() {
    auto delegate = CSIDelegate();
    // shared_from_this needs a handler owned by a shared_ptr, which create() ensures.
    return delegate ? delegate->CSIForZMSGHandler(std::static_pointer_cast<DVAZMSGHandler>(shared_from_this())) : nullptr;
}

void DVACSIZMSGHandler::adViewDidReceiveCSINotification(const DVAAdViewPtr& adView, const platform::Dictionary& parameters) {
    using SubAction = void (DVACSIZMSGHandler::*)(const DVAAdViewPtr&, const platform::Dictionary&);
    static const std::map<std::string, SubAction, std::less<>> subActions{
        {"tick", &DVACSIZMSGHandler::adViewDidReceiveTickAction},
        {"experiment", &DVACSIZMSGHandler::adViewDidReceiveExperimentAction},
        {"extra", &DVACSIZMSGHandler::adViewDidReceiveExtraAction},
    };
    const platform::Value* name = parameters.find("action");
    if (!name) return;
    // The match is exact; an unknown action is ignored.
    auto entry = subActions.find(name->stringValue());
    if (entry != subActions.end()) (this->*entry->second)(adView, parameters);
}

void DVACSIZMSGHandler::adViewDidReceiveTickAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto csi = CSI();
    if (!csi) return;
    const platform::Value* label = parameters.find("label");
    const platform::Value* startLabel = parameters.find("start_label");
    const platform::Value* timestampValue = parameters.find("timestamp");
    // A missing timestamp counts as 0, which also marks an unknown label in the lookups below.
    const std::int64_t timestamp = timestampValue ? timestampValue->integerValue() : 0;
    if (!label || timestamp == 0) return;
    // Only a new label is refused at the limit; a known one has a nonzero time and may still be
    // moved.
    if (csi->timestampForLabel(label->stringValue()) == 0 && csi->timestampCount() >= kDVACSIMaximumPageEntryCount)
        return;
    // Stored before the start is looked up, so a tick without a known start can itself be the
    // start_label of a later one.
    csi->setTimestampForLabel(timestamp, label->stringValue());
    const std::int64_t start = csi->timestampForLabel(startLabel ? startLabel->stringValue() : kDefaultStartLabel);
    if (start == 0 || timestamp < start) return;
    auto timing = DVACSIVariableTiming::createWithNameStartTime(label->stringValue(), start / 1000.0);
    // Start 5000 and timestamp 5250 give length 0.25. Converting before subtracting avoids integer
    // overflow on extreme values from the page.
    timing->setLength((static_cast<double>(timestamp) - static_cast<double>(start)) / 1000.0);
    if (auto recorder = csi->timeRecorderForAction(kDVACSIMakeWebViewAction)) recorder->addCompletedVariable(timing);
}

void DVACSIZMSGHandler::adViewDidReceiveExperimentAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto csi = CSI();
    const platform::Value* value = parameters.find("value");
    if (!csi || !value) return;
    if (auto recorder = csi->timeRecorderForAction(kDVACSIMakeWebViewAction)) recorder->addExperimentID(value->stringValue());
}

void DVACSIZMSGHandler::adViewDidReceiveExtraAction(const DVAAdViewPtr&, const platform::Dictionary& parameters) {
    auto csi = CSI();
    const platform::Value* name = parameters.find("name");
    const platform::Value* value = parameters.find("value");
    if (!csi || !name || !value) return;
    // The page names its own parameters; the report's own fields stay the SDK's.
    const std::string key = name->stringValue();
    if (key == "s" || key == "v" || key == "action") return;
    auto recorder = csi->timeRecorderForAction(kDVACSIMakeWebViewAction);
    if (!recorder) return;
    const platform::Dictionary& known = recorder->customizedParameters();
    if (!known.find(key) && known.size() >= kDVACSIMaximumPageEntryCount) return;
    recorder->setCustomizedParameterValueForKey(value->stringValue(), key);
}
