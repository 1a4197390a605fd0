#pragma once
// MessageComposeViewController: the system's text-message composer. Only
// its capability question is modelled: whether the device can send texts
// (settable from tests; a phone can by default).
#include "platform/ui/ViewController.h"

#include <string>

namespace platform {

inline constexpr const char* kMessageComposeViewControllerClassName = "MFMessageComposeViewController";

class MessageComposeViewController : public ViewController {
public:
    std::string className() const override { return kMessageComposeViewControllerClassName; }

    static bool canSendText();

    // ---- Device model ----
    static void setCanSendText(bool canSend);
};

} // namespace platform
