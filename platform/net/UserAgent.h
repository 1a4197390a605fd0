#pragma once
// The loading system's default "User-Agent". Every request it sends that
// names no agent of its own carries this one, whichever way it goes out
// (URLConnection and the convenience sends, a page's sub-resources, the media
// player's clips), as the phone's loading system sends the app's own. It is
// made from the main bundle ("<CFBundleName>/<CFBundleVersion>") and the
// system ("(<system> <release>)"); an app that wants another sets it once, at
// launch. A request that sets its own keeps it. Any thread.
#include <string>

namespace platform {

std::string defaultUserAgent();
// Replaces the default for the process; an empty agent brings back the bundle's.
void setDefaultUserAgent(std::string agent);

} // namespace platform
