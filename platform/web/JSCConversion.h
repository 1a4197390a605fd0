#pragma once
// Conversions between the platform's Value and JavaScriptCore's GLib values:
// null/undefined ↔ null, booleans, numbers (integral numbers become
// integers), strings, arrays and plain objects (through JSON), dates become
// their time value. Functions and other exotic objects read as null.
#include "platform/foundation/Value.h"

typedef struct _JSCValue JSCValue;
typedef struct _JSCContext JSCContext;

namespace platform {

Value valueFromJSC(JSCValue* value);
// A new reference; dictionaries and arrays go through JSON.
JSCValue* jscFromValue(JSCContext* context, const Value& value);

} // namespace platform
