#include "sdk/web/DVAZMSGHandler.h"

bool DVAZMSGHandler::handleRequestAdView(const platform::URLRequest& request, const DVAAdViewPtr& adView) {
    if (!DVANotification::isNotificationURL(request.URL())) return false;
    return handleNotificationAdView(DVANotification::createWithNotificationURL(request.URL()), adView);
}

bool DVAZMSGHandler::handleNotificationAdView(const std::shared_ptr<DVANotification>& notification,
                                              const DVAAdViewPtr& adView) {
    if (!notification) return false;
    const DVAZMSGActionTable* table = actionBlockDictionary();
    if (!table) return false;
    auto entry = table->find(notification->name());
    if (entry == table->end() || !entry->second) return false;
    if (shouldBufferNotificationAdView(notification, adView)) {
        // A page that floods a held-back message loses the excess; it still counts as taken.
        if (bufferedNotifications_.size() < kDVAZMSGHandlerMaxBufferedNotifications)
            bufferedNotifications_.emplace_back(notification, adView);
        return true;
    }
    // The table lives for the process, so the action stays valid while it runs.
    entry->second(*this, adView, notification->parameters());
    return true;
}

void DVAZMSGHandler::flushBuffer() {
    auto snapshot = std::move(bufferedNotifications_);
    bufferedNotifications_.clear();
    for (auto& [notification, adView] : snapshot) handleNotificationAdView(notification, adView);
}
