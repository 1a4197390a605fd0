/*
 * Wraps the GLib interface of JavaScriptCore in C++ objects that own their engine references. A
 * virtual machine owns one recursive mutex, which its contexts use and its script values share, so
 * a value can still be released under the right lock after its context has gone. The mutex is
 * recursive because a script can call a native function that comes back into the same context on
 * the same thread. Uncaught exceptions do not come back as results: they go to the context's
 * handler or are stored in the context. Static initialisation prepares the engine before these
 * objects can be made.
 */
#include "platform/web/ScriptContext.h"

#include "platform/runtime/ClassRegistry.h"
#include "platform/web/JSCConversion.h"

#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

namespace platform {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The web engine must set up the process's script engine itself, on the main
// thread, before anything else does: once a script context exists, web views
// made later never load. Static initialisation runs on the main thread, before
// any context can be made. The engine's options are fixed at its first use
// (setting one later crashes it), so every option of the process is set here.
[[maybe_unused]] const bool engineProcessPrepared = [] {
    jsc_options_set_uint("watchdog", kScriptExecutionTimeLimitMilliseconds);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer cannot follow the engine's compiler threads; the
    // interpreter keeps scripts on the threads that call them.
    jsc_options_set_boolean(JSC_OPTIONS_USE_JIT, FALSE);
#endif
    // Taking the class reference runs the type's class initialiser without creating a web context.
    // The reference can go at once, since only the initialisation is wanted; it must stay below
    // the options.
    g_type_class_unref(g_type_class_ref(webkit_web_context_get_type()));
    return true;
}();

// Copies everything out, so that the result stays valid once the engine's exception is gone. Name
// and message belong to the exception; the text is allocated for the caller and freed here.
ScriptException describe(JSCException* exception) {
    ScriptException result;
    if (const char* name = jsc_exception_get_name(exception)) result.name = name;
    if (const char* message = jsc_exception_get_message(exception)) result.message = message;
    result.lineNumber = static_cast<int>(jsc_exception_get_line_number(exception));
    if (char* text = jsc_exception_to_string(exception)) {
        result.description = text;
        g_free(text);
    }
    // The engine's termination at the time limit carries neither name nor message.
    result.terminated = result.name.empty() && result.message.empty() &&
                        result.description == "JavaScript execution terminated.";
    return result;
}

} // namespace

VirtualMachine::VirtualMachine() : machine_(jsc_virtual_machine_new()) {}

// The guard ends with the body, before the member lock_ is destroyed, so the mutex is never
// destroyed while held.
VirtualMachine::~VirtualMachine() {
    Guard guard(*lock_);
    g_object_unref(machine_);
}

// Adds a reference of its own and leaves the caller's alone. It takes no lock, so the machine's
// must already be held when a value is passed.
ScriptValue::ScriptValue(JSCValue* value, std::shared_ptr<std::recursive_mutex> lock)
    : value_(value ? JSC_VALUE(g_object_ref(value)) : nullptr), lock_(std::move(lock)) {}

ScriptValue::ScriptValue(const ScriptValue& other) : lock_(other.lock_) {
    if (other.value_) {
        Guard guard(*lock_);
        value_ = JSC_VALUE(g_object_ref(other.value_));
    }
}

// Value and lock are swapped together: the old value ends up in the copy beside its own lock and
// is released under it, even when the two sides belong to different machines.
ScriptValue& ScriptValue::operator=(const ScriptValue& other) {
    if (this == &other) return *this;
    ScriptValue copy(other);
    std::swap(value_, copy.value_);
    std::swap(lock_, copy.lock_);
    return *this;
}

ScriptValue::~ScriptValue() {
    if (value_) {
        Guard guard(*lock_);
        g_object_unref(value_);
    }
}

// An empty wrapper counts as undefined and not as null, so the two tests never both hold for it.
bool ScriptValue::isUndefined() const {
    if (!value_) return true;
    Guard guard(*lock_);
    return jsc_value_is_undefined(value_);
}

bool ScriptValue::isNull() const {
    if (!value_) return false;
    Guard guard(*lock_);
    return jsc_value_is_null(value_);
}

bool ScriptValue::isObject() const {
    if (!value_) return false;
    Guard guard(*lock_);
    return jsc_value_is_object(value_);
}

bool ScriptValue::isFunction() const {
    if (!value_) return false;
    Guard guard(*lock_);
    return jsc_value_is_function(value_);
}

Value ScriptValue::toValue() const {
    if (!value_) return Value();
    Guard guard(*lock_);
    return valueFromJSC(value_);
}

// Converting an object can run its script-side toString, hence the lock around the conversion.
std::string ScriptValue::toString() const {
    if (!value_) return "undefined";
    Guard guard(*lock_);
    char* text = jsc_value_to_string(value_);
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// An empty value or one that is not a function yields an empty result and raises no script
// exception. The arguments are converted in the function's own context.
ScriptValue ScriptValue::callWithArguments(const Array& arguments) const {
    if (!value_) return {};
    Guard guard(*lock_);
    if (!jsc_value_is_function(value_)) return {};
    JSCContext* context = jsc_value_get_context(value_);
    std::vector<JSCValue*> converted;
    for (const auto& argument : arguments) converted.push_back(jscFromValue(context, argument));
    GPtrArray* list = g_ptr_array_new();
    for (auto* item : converted) g_ptr_array_add(list, item);
    // jsc_value_function_callv takes the arguments as an array of values.
    JSCValue* result = jsc_value_function_callv(value_, list->len, reinterpret_cast<JSCValue**>(list->pdata));
    // The array was made without a free function, so this releases only the array; the converted
    // values are released one by one below, after the call has used them.
    g_ptr_array_unref(list);
    for (auto* item : converted) g_object_unref(item);
    ScriptValue wrapped(result, lock_);
    if (result) g_object_unref(result);
    return wrapped;
}

// Reading a property may run a getter. A missing property gives a wrapped undefined, a non-object
// an empty value; isUndefined() is true for both.
ScriptValue ScriptValue::valueForProperty(const std::string& name) const {
    if (!value_) return {};
    Guard guard(*lock_);
    if (!jsc_value_is_object(value_)) return {};
    JSCValue* property = jsc_value_object_get_property(value_, name.c_str());
    ScriptValue wrapped(property, lock_);
    if (property) g_object_unref(property);
    return wrapped;
}

ScriptContext::ScriptContext(std::shared_ptr<VirtualMachine> machine)
    : machine_(machine ? std::move(machine) : VirtualMachine::create()) {
    Guard guard(machine_->lock());
    context_ = jsc_context_new_with_virtual_machine(machine_->engineMachine());
    // The handler gets a bare pointer to this object, so the destructor must pop it.
    jsc_context_push_exception_handler(
        context_,
        [](JSCContext*, JSCException* exception, gpointer data) {
            auto* self = static_cast<ScriptContext*>(data);
            ScriptException described = describe(exception);
            // With a handler set, nothing is stored. Without one, a later exception overwrites the
            // earlier: after two failing scripts exception() describes the second.
            if (self->exceptionHandler_) self->exceptionHandler_(*self, described);
            else self->exception_ = described;
        },
        this, nullptr);
}

ScriptContext::~ScriptContext() {
    Guard guard(machine_->lock());
    // Done first and under the lock: a function the script kept may still be called through
    // another context of the same machine, and must find no owner.
    for (auto& entry : functions_) entry->owner = nullptr;
    jsc_context_pop_exception_handler(context_);
    g_object_unref(context_);
}

// Adopts a reference the engine handed over: the count goes from 1 to 2 in the wrapper and back to
// 1 here. Call it with the lock held.
ScriptValue ScriptContext::wrap(JSCValue* value) {
    ScriptValue wrapped(value, machine_->sharedLock());
    if (value) g_object_unref(value);
    return wrapped;
}

// The lock is held for the whole run, so other threads using this machine wait until the script
// ends. Lines are numbered from 1.
ScriptValue ScriptContext::evaluateScript(const std::string& script, const std::string& sourceURL) {
    Guard guard(machine_->lock());
    JSCValue* result = jsc_context_evaluate_with_source_uri(context_, script.c_str(), static_cast<gssize>(script.size()),
                                                            sourceURL.empty() ? nullptr : sourceURL.c_str(), 1);
    return wrap(result);
}

ScriptValue ScriptContext::objectForKeyedSubscript(const std::string& name) {
    Guard guard(machine_->lock());
    return wrap(jsc_context_get_value(context_, name.c_str()));
}

void ScriptContext::setObjectForKeyedSubscript(const Value& value, const std::string& name) {
    Guard guard(machine_->lock());
    JSCValue* converted = jscFromValue(context_, value);
    jsc_context_set_value(context_, name.c_str(), converted);
    g_object_unref(converted);
}

void ScriptContext::setFunction(const std::string& name, NativeFunction function) {
    Guard guard(machine_->lock());
    // The entry outlives the context when the script kept the function; the
    // destructor clears its owner so a late call does nothing.
    auto entry = std::make_shared<NativeEntry>(NativeEntry{this, std::move(function)});
    // Setting a name again leaves the earlier entry here, since the script may have kept the old
    // function and the destructor must still clear its owner.
    functions_.push_back(entry);
    // The engine holds its own heap-allocated shared pointer to the entry and deletes it when it
    // drops the function.
    JSCValue* native = jsc_value_new_function_variadic(
        context_, name.c_str(),
        G_CALLBACK(+[](GPtrArray* args, gpointer data) -> JSCValue* {
            auto& entry = *static_cast<std::shared_ptr<NativeEntry>*>(data);
            ScriptContext* owner = entry->owner;
            if (!owner) return nullptr;
            std::vector<ScriptValue> arguments;
            for (guint i = 0; args && i < args->len; ++i)
                arguments.emplace_back(static_cast<JSCValue*>(g_ptr_array_index(args, i)), owner->machine_->sharedLock());
            Value result = entry->function(arguments);
            // The new reference passes to the engine, so it is not released here.
            return jscFromValue(owner->context_, result);
        }),
        new std::shared_ptr<NativeEntry>(entry),
        [](gpointer data) { delete static_cast<std::shared_ptr<NativeEntry>*>(data); }, JSC_TYPE_VALUE);
    jsc_context_set_value(context_, name.c_str(), native);
    g_object_unref(native);
}

// The function receives just as many arguments as the script passed, possibly none, and must check
// the count itself.
void ScriptContext::setConvertedFunction(const std::string& name, std::function<Value(const Array&)> function) {
    setFunction(name, [function = std::move(function)](const std::vector<ScriptValue>& arguments) {
        Array converted;
        for (const auto& argument : arguments) converted.push_back(argument.toValue());
        return function(converted);
    });
}

// One lock spans lookup and call, so no other thread can replace the function in between. An
// unknown name gives an empty result.
ScriptValue ScriptContext::callFunction(const std::string& name, const Array& arguments) {
    Guard guard(machine_->lock());
    return objectForKeyedSubscript(name).callWithArguments(arguments);
}

void ScriptContext::setExceptionHandler(ExceptionHandler handler) {
    Guard guard(machine_->lock());
    exceptionHandler_ = std::move(handler);
}

// A script that succeeds later does not reset this; it stays until clearException().
std::optional<ScriptException> ScriptContext::exception() const {
    Guard guard(machine_->lock());
    return exception_;
}

void ScriptContext::clearException() {
    Guard guard(machine_->lock());
    exception_.reset();
    jsc_context_clear_exception(context_);
}

namespace {
// Objects at namespace scope in one file are initialised in order, so both registrations follow
// engineProcessPrepared.
ClassRegistration machineRegistration{
    {"JSVirtualMachine", "Object", [] { return ObjectPtr(VirtualMachine::create()); }, {}, {}}};
ClassRegistration contextRegistration{{"JSContext", "Object", [] { return ObjectPtr(ScriptContext::create()); }, {}, {}}};
} // namespace

} // namespace platform
