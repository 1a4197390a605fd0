/*
 * Collects a format's early events and passes them to the load's logger once one is known.
 * Creating a slot links the format under it in the hierarchy, then either takes the logger found
 * there or observes the root for a logger change. Both ways end in rootObjectLoggerChanged, which
 * reports the format's identity and flushes the buffer. The logger is held weakly, so reporting
 * stops when its owners let it go.
 */
#include "sdk/telemetry/DVAFormatEventReporter.h"

#include "platform/foundation/NotificationCenter.h"
#include "sdk/telemetry/DVABufferedChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleLogger.h"
#include "sdk/telemetry/DVAChronicleParameters.h"
#include "sdk/telemetry/DVALoggingHierarchy.h"

std::shared_ptr<DVAFormatEventReporter> DVAFormatEventReporter::create(std::string category, LoggerAdoption adoption,
                                                                       const platform::ObjectPtr& format,
                                                                       AdUnitIDProvider adUnitID) {
    return std::shared_ptr<DVAFormatEventReporter>(
        new DVAFormatEventReporter(std::move(category), adoption, format, std::move(adUnitID)));
}

DVAFormatEventReporter::DVAFormatEventReporter(std::string category, LoggerAdoption adoption,
                                               const platform::ObjectPtr& format, AdUnitIDProvider adUnitID)
    : category_(std::move(category)),
      adoption_(adoption),
      format_(format),
      adUnitID_(std::move(adUnitID)),
      bufferedLogger_(DVABufferedChronicleLogger::create()) {}

DVAFormatEventReporter::~DVAFormatEventReporter() {
    if (observation_) platform::NotificationCenter::defaultCenter()->removeObserver(observation_.get());
}

void DVAFormatEventReporter::formatCreatedSlot(const platform::ObjectPtr& slot) {
    auto format = format_.lock();
    if (!format || !slot) return;
    auto hierarchy = DVALoggingHierarchy::sharedInstance();
    hierarchy->linkObjectWithChildObjects(slot, {format});
    // The link was queued a moment ago; this look-up waits on the same serial queue, so it already
    // sees it.
    if (adoption_ == LoggerAdoption::AtLinkOrOnNotification && hierarchy->loggerForObject(format.get())) {
        rootObjectLoggerChanged();
        return;
    }
    observeRootOfFormat();
}

void DVAFormatEventReporter::observeRootOfFormat() {
    auto format = format_.lock();
    auto root = format ? DVALoggingHierarchy::sharedInstance()->rootObjectForObject(format.get()) : nullptr;
    if (!root) return;
    auto center = platform::NotificationCenter::defaultCenter();
    // A format that makes another slot may get a new root, so the old observation is dropped
    // first; without a live root it is kept.
    if (observation_) center->removeObserver(observation_.get());
    // A strong capture would let the registered block keep the reporter alive, and the destructor
    // that removes the observer would not run.
    std::weak_ptr<DVAFormatEventReporter> weakSelf = std::static_pointer_cast<DVAFormatEventReporter>(shared_from_this());
    observation_ = center->addObserverForName(kDVALoggingHierarchyRootObjectLoggerDidChangeNotification, root.get(), nullptr,
                                              [weakSelf](const platform::Notification&) {
        if (auto self = weakSelf.lock()) self->rootObjectLoggerChanged();
    });
}

void DVAFormatEventReporter::loadStarted(platform::Value details) {
    if (bufferedLogger_) bufferedLogger_->bufferEvent({{category_, platform::Dictionary{{"loading_started", std::move(details)}}}});
}

void DVAFormatEventReporter::loadFailedWithError(const platform::Error& error) {
    reportEvent("loading_failed", DVAChronicleErrorParameters(error));
}

void DVAFormatEventReporter::reportEvent(const std::string& name, platform::Value payload) {
    if (auto logger = logger_.lock()) logger->reportEvent({{category_, platform::Dictionary{{name, std::move(payload)}}}});
}

void DVAFormatEventReporter::rootObjectLoggerChanged() {
    auto format = format_.lock();
    if (!format) return;
    auto logger = DVALoggingHierarchy::sharedInstance()->loggerForObject(format.get());
    if (logger == logger_.lock()) return;  // the same logger, or still none
    // Assigned before the null check, so removing the root's logger also clears it here and later
    // events are dropped.
    logger_ = logger;
    if (!logger) return;
    logger->reportEvent({{category_, platform::Dictionary{{"ad_unit_id", adUnitID_ ? adUnitID_().value_or("") : ""},
                                                          {"class", format->className()}}}});
    // The buffer follows the identity event, so the log names the ad unit and class before the
    // load events.
    if (bufferedLogger_) bufferedLogger_->reportBufferedEventsToLogger(logger);
}
