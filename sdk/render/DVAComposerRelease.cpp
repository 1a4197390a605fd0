/*
 * Reaches the SDK's proxy through the composer's delegate and tells it to stop. Each cast doubles
 * as a check: a null controller, another kind of controller or a foreign delegate matches nothing,
 * and the call ends without effect.
 */
#include "sdk/render/DVAComposerRelease.h"

#include "platform/services/MailComposeViewController.h"
#include "platform/services/MessageComposeViewController.h"
#include "sdk/render/DVAMailComposeDelegateProxy.h"
#include "sdk/render/DVAMessageComposeDelegateProxy.h"

void DVAReleaseComposer(const platform::ViewControllerPtr& controller) {
    if (auto mail = std::dynamic_pointer_cast<platform::MailComposeViewController>(controller)) {
        // The local pointer keeps the proxy alive while it gives up its hold on itself.
        if (auto proxy = std::dynamic_pointer_cast<DVAMailComposeDelegateProxy>(mail->mailComposeDelegate()))
            proxy->stopProxying();
    } else if (auto message = std::dynamic_pointer_cast<platform::MessageComposeViewController>(controller)) {
        if (auto proxy = std::dynamic_pointer_cast<DVAMessageComposeDelegateProxy>(message->messageComposeDelegate()))
            proxy->stopProxying();
    }
}
