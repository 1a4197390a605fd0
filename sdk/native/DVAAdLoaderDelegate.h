#pragma once
// The publisher's ad loader delegate protocols. DVAAdLoaderDelegate hears of
// failures; each native ad type refines it with the method through which its
// ads arrive. A delegate adopts a protocol by deriving from it (virtually, so
// that one object may adopt several); the loader refuses a delegate that does
// not adopt the protocol of every ad type it loads. Every method is optional
// (a default body answers false: not implemented). All calls come on the
// main thread.
#include "platform/foundation/Error.h"

#include <memory>

class DVAAdLoader;
class DVANativeAppInstallAd;
class DVANativeContentAd;

class DVAAdLoaderDelegate {
public:
    virtual ~DVAAdLoaderDelegate() = default;
    // The load failed; `error` is of the domain "com.dovade.ads".
    virtual bool adLoaderDidFailToReceiveAdWithError(const std::shared_ptr<DVAAdLoader>& adLoader,
                                                     const platform::Error& error) {
        return false;
    }
};

class DVANativeContentAdLoaderDelegate : public virtual DVAAdLoaderDelegate {
public:
    virtual bool adLoaderDidReceiveNativeContentAd(const std::shared_ptr<DVAAdLoader>& adLoader,
                                                   const std::shared_ptr<DVANativeContentAd>& ad) {
        return false;
    }
};

class DVANativeAppInstallAdLoaderDelegate : public virtual DVAAdLoaderDelegate {
public:
    virtual bool adLoaderDidReceiveNativeAppInstallAd(const std::shared_ptr<DVAAdLoader>& adLoader,
                                                      const std::shared_ptr<DVANativeAppInstallAd>& ad) {
        return false;
    }
};
