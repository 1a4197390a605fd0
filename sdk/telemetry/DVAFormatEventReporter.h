#pragma once
// DVAFormatEventReporter: the event-log part that the publisher-facing
// formats share (an interstitial reports under "interstitial", a banner view
// under "bannerview"). The format links itself under the slot it made, so
// it reports with the slot's logger; until it has that logger, its events
// wait in a buffer of its own. When it adopts a logger it reports
// {category: {"ad_unit_id", "class"}} and hands the logger its buffer.
// An interstitial adopts the logger at link time when the slot has one
// already, and otherwise waits for the hierarchy's notification; a banner
// view always waits for the notification.
// Main thread (the formats' thread); the notification arrives on the thread
// that set the slot's logger.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class DVABufferedChronicleLogger;
class DVAChronicleLogger;

class DVAFormatEventReporter : public platform::Object {
public:
    enum class LoggerAdoption {
        AtLinkOrOnNotification,  // interstitials
        OnNotification,          // banner views
    };
    using AdUnitIDProvider = std::function<std::optional<std::string>()>;

    // `format` is held weakly; `adUnitID` is asked at each adoption.
    static std::shared_ptr<DVAFormatEventReporter> create(std::string category, LoggerAdoption adoption,
                                                          const platform::ObjectPtr& format, AdUnitIDProvider adUnitID);
    ~DVAFormatEventReporter() override;

    // The format made its slot: link it under the slot and adopt the logger as the format's kind does.
    void formatCreatedSlot(const platform::ObjectPtr& slot);
    // {category: {"loading_started": details}}, buffered until a logger is adopted.
    void loadStarted(platform::Value details);
    void loadSucceeded() { reportEvent("loading_succeeded", 1); }
    void loadFailedWithError(const platform::Error& error);
    // {category: {name: payload}} on the adopted logger (nothing without one).
    void reportEvent(const std::string& name, platform::Value payload);
    // Takes the hierarchy's logger for the format when it is a new one.
    void rootObjectLoggerChanged();

    std::shared_ptr<DVAChronicleLogger> logger() const { return logger_.lock(); }
    std::string className() const override { return "DVAFormatEventReporter"; }

private:
    DVAFormatEventReporter(std::string category, LoggerAdoption adoption, const platform::ObjectPtr& format,
                           AdUnitIDProvider adUnitID);
    void observeRootOfFormat();

    const std::string category_;
    const LoggerAdoption adoption_;
    const std::weak_ptr<platform::Object> format_;
    const AdUnitIDProvider adUnitID_;
    std::weak_ptr<DVAChronicleLogger> logger_;
    const std::shared_ptr<DVABufferedChronicleLogger> bufferedLogger_;
    platform::ObjectPtr observation_;
};
