#pragma once
// DVASlotMediation: what a slot asks of its mediation waterfall. Mediation
// sits on a floor above the slot, so the slot knows its waterfall only through
// this door: the mediation manager (DVAMAdManager) implements it, and the
// SDK's start-up registers how a slot's manager is made (setMaker). A slot
// made while no maker is registered has no waterfall, and a mediation
// response then fails its load like a response no adapter can serve.
// Main thread, as the slot.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class DVAAdType;
class DVAMAdNetworkConnector;
class DVASlot;

class DVASlotMediation {
public:
    // A parsed mediation response: the networks to try, in the manager's terms.
    class Configuration {
    public:
        virtual ~Configuration() = default;
        // Seconds between the slot's reloads while mediating; 0 for none.
        virtual double refreshInterval() const = 0;
    };

    virtual ~DVASlotMediation() = default;

    // ---- The waterfall.
    // The response as a configuration; nullptr, with the reason in `error`, when it is none.
    virtual std::shared_ptr<Configuration> configurationForResponse(const std::string& adUnitID,
                                                                    const platform::Dictionary& response,
                                                                    platform::Error* error) const = 0;
    // Starts a waterfall for a configuration this door made.
    virtual void mediate(const std::shared_ptr<DVAAdType>& adType, const std::shared_ptr<Configuration>& configuration) = 0;
    // Stops the waterfall; nothing is reported afterwards.
    virtual void cancel() = 0;

    // ---- The shown network.
    // Whether the shown network's adapter took the new size.
    virtual bool changeAdTypeTo(const std::shared_ptr<DVAAdType>& adType) = 0;
    virtual void presentInterstitialFromRootViewController(const platform::ViewControllerPtr& rootViewController) = 0;
    // The connector of the network whose ad is shown; nullptr before one delivers.
    virtual std::shared_ptr<DVAMAdNetworkConnector> receivedConnector() const = 0;
    // The class name of the shown network's adapter; nullopt without one.
    virtual std::optional<std::string> receivedAdapterClassName() const = 0;
    // The slot a connector serves, if it still lives.
    virtual std::shared_ptr<DVASlot> slotOfConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) const = 0;
    // A connector moved in from another slot becomes the shown one, reporting to this waterfall.
    virtual void takeConnector(const std::shared_ptr<DVAMAdNetworkConnector>& connector) = 0;

    // ---- Registration (at start-up, before any slot is made).
    using Maker = std::function<std::shared_ptr<DVASlotMediation>(const std::shared_ptr<DVASlot>& slot)>;
    static void setMaker(Maker maker);
    // The registered maker's waterfall for the slot; nullptr when none is registered.
    static std::shared_ptr<DVASlotMediation> makeForSlot(const std::shared_ptr<DVASlot>& slot);
};
