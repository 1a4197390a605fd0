#pragma once
// The publisher's ad loader delegate protocols. DVAAdLoaderDelegate hears of
// failures; each native ad type refines it with the method through which its
// ads arrive. A delegate adopts a protocol by deriving from it (virtually, so
// that one object may adopt several); the loader refuses a delegate that does
// not adopt the protocol of every ad type it loads. Every method is optional
// (a default body answers false: not implemented). All calls come on the
// main thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <memory>
#include <optional>

class DVAAdLoader;
class ZAZBannerView;
class DVANativeAppInstallAd;
class DVANativeContentAd;
class DVANativeCustomTemplateAd;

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

class DVANativeCustomTemplateAdLoaderDelegate : public virtual DVAAdLoaderDelegate {
public:
    // The template IDs to ask for (strings or numbers); nullopt: not implemented.
    virtual std::optional<platform::Array> nativeCustomTemplateIDsForAdLoader(const std::shared_ptr<DVAAdLoader>&) {
        return std::nullopt;
    }
    virtual bool adLoaderDidReceiveNativeCustomTemplateAd(const std::shared_ptr<DVAAdLoader>& adLoader,
                                                          const std::shared_ptr<DVANativeCustomTemplateAd>& ad) {
        return false;
    }
};

class ZAZBannerAdLoaderDelegate : public virtual DVAAdLoaderDelegate {
public:
    // Boxed banner sizes (DVAValueFromAdSize) the loader may deliver; nullopt: not implemented.
    virtual std::optional<platform::Array> validBannerSizesForAdLoader(const std::shared_ptr<DVAAdLoader>&) {
        return std::nullopt;
    }
    virtual bool adLoaderDidReceiveZAZBannerView(const std::shared_ptr<DVAAdLoader>& adLoader,
                                                 const std::shared_ptr<ZAZBannerView>& bannerView) {
        return false;
    }
};
