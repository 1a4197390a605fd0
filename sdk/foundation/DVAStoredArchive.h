#pragma once
// Keyed archives the SDK keeps as data values in the standard user defaults
// (the server-side configuration, the interstitial cache's saved requests).
// An earlier launch may have left one damaged (cut short by a full disk or
// a crash, or changed by hand): reading it then gives nothing, the damage is
// logged once, naming the defaults file and the key, and the value is
// removed so that the next save writes the defaults file without it. Any
// thread (the user defaults are thread-safe).
#include "platform/foundation/Value.h"

#include <optional>
#include <string_view>

// The root of the archive stored under `key`; nullopt when there is none.
// Something stored there that is no readable archive is dropped as damaged;
// `what` names the value in the log line ("the server-side configuration").
std::optional<platform::Value> DVAReadStoredArchive(std::string_view key, std::string_view what);

// Drops the value under `key` as damaged: logs one line that names the
// defaults file, the key and `reason`, and removes the value.
void DVADropDamagedStoredValue(std::string_view key, std::string_view what, std::string_view reason);
