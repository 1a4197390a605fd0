#pragma once
// The event log's builders: the command parameters a logger sends for one
// event (its id, the event, the device clocks read now), and the small event
// dictionaries every reporter uses. Pure functions, any thread.
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

// {"id", "params", "awake_timeinterval_since_boot_sec",
// "timeinterval_since_boot_sec"}; nullopt for an empty id or event.
std::optional<platform::Dictionary> DVAChronicleEventDictionary(const std::string& loggerID,
                                                                const platform::Dictionary& event);
// {"error_message": the error's description, "error_code": its code}.
platform::Dictionary DVAChronicleErrorParameters(const platform::Error& error);
// {key: value}; nullopt for an empty key or a null value.
std::optional<platform::Dictionary> DVAChronicleStringParameter(const std::string& key, const platform::Value& value);
// {category: {name: 1}}; nullopt for an empty category.
std::optional<platform::Dictionary> DVAChronicleIntegerParameter(const std::string& category, const std::string& name);
// A video's URL details: {"url": the absolute string, "is_zcache": 1 for the
// scheme "zcache" exactly, else 0}; nullopt for no URL or an empty one.
std::optional<platform::Dictionary> DVAVideoPlayerURLLoggingParameters(const platform::URLPtr& url);
