#pragma once
// DVASKStoreProductViewControllerDelegate: the one delegate of every store
// page the SDK shows. A finished page leaves through the overlay proxy that
// presented it (which also ends its part of the slot's intermission), or,
// without one, is dismissed by its presenting controller directly.
// Made once per process; main thread.
#include "platform/services/StoreProductViewController.h"

#include <memory>

class DVASKStoreProductViewControllerDelegate : public platform::Object,
                                                public platform::StoreProductViewControllerDelegate {
public:
    static std::shared_ptr<DVASKStoreProductViewControllerDelegate> sharedInstance();
    std::string className() const override { return "DVASKStoreProductViewControllerDelegate"; }

    void productViewControllerDidFinish(const std::shared_ptr<platform::StoreProductViewController>& page) override;

private:
    DVASKStoreProductViewControllerDelegate() = default;
};
