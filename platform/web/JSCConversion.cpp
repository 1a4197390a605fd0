/*
 * Carries values across the script boundary in both directions, scalars directly and containers as
 * JSON text. What cannot be carried becomes null instead of an error. The two directions are not
 * exact inverses: a date goes out as a number, while a script Date, being an object, comes back as
 * the string its JSON form gives.
 */
#include "platform/web/JSCConversion.h"

#include "platform/foundation/JSON.h"

#include <cmath>
#include <jsc/jsc.h>

namespace platform {

Value valueFromJSC(JSCValue* value) {
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return Value();
    if (jsc_value_is_boolean(value)) return Value(static_cast<bool>(jsc_value_to_boolean(value)));
    if (jsc_value_is_number(value)) {
        double number = jsc_value_to_double(value);
        // Below 9.0e15, under 2^53, a double holds each whole number exactly, so the cast loses
        // nothing: 3.0 becomes the integer 3, while 2.5, NaN and 1e16 stay real.
        if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return Value(static_cast<long long>(number));
        return Value(number);
    }
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        Value result(text ? text : "");
        g_free(text);
        return result;
    }
    // Must precede the object test, which functions pass too.
    if (jsc_value_is_function(value)) return Value();
    if (jsc_value_is_array(value) || jsc_value_is_object(value)) {
        char* json = jsc_value_to_json(value, 0);
        // Values that JSON cannot carry (cycles) leave an exception behind.
        jsc_context_clear_exception(jsc_value_get_context(value));
        if (!json) return Value();
        // Fragments are allowed because an object's toJSON may return a bare string or number.
        auto parsed = jsonParse(json, nullptr, JSONReadOptions{.allowFragments = true});
        g_free(json);
        return parsed ? *parsed : Value();
    }
    return Value();
}

JSCValue* jscFromValue(JSCContext* context, const Value& value) {
    switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::Object:
        return jsc_value_new_null(context);
    case Value::Type::Bool:
        return jsc_value_new_boolean(context, value.boolValue());
    case Value::Type::Integer:
    case Value::Type::Real:
        return jsc_value_new_number(context, value.doubleValue());
    case Value::Type::String:
        return jsc_value_new_string(context, value.asString()->c_str());
    case Value::Type::Date:
        // Script time values are in milliseconds: 1.5 seconds becomes 1500.
        return jsc_value_new_number(context, value.asDate()->secondsSince1970 * 1000.0);
    case Value::Type::Data: {
        const Data& data = *value.asData();
        // The free function drops this side's references to the numbers at the unref below, once
        // the script array holds them itself.
        GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
        for (auto byte : data) g_ptr_array_add(items, jsc_value_new_number(context, byte));
        JSCValue* array = jsc_value_new_array_from_garray(context, items);
        g_ptr_array_unref(items);
        return array;
    }
    case Value::Type::Array:
    case Value::Type::Dictionary: {
        auto json = jsonWrite(value, nullptr, JSONWriteOptions{.allowFragments = true, .escapeSlashes = false});
        if (!json) return jsc_value_new_null(context);
        JSCValue* parsed = jsc_value_new_from_json(context, json->c_str());
        return parsed ? parsed : jsc_value_new_null(context);
    }
    }
    return jsc_value_new_null(context);
}

} // namespace platform
