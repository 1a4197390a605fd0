#pragma once
// ScriptContext: a JavaScript context (on JavaScriptCore) made in a virtual
// machine: evaluate scripts, read and set globals, expose native functions,
// call script functions with Value arguments, and hear about exceptions.
// A script that runs longer than kScriptExecutionTimeLimitMilliseconds without returning
// to native code is ended by the engine (the call gives undefined and the
// exception handler hears a terminated exception): script contexts run code
// from outside, and a loop must not hold its caller's thread for ever. The
// limit is the process's: the engine takes it once, before its first use.
// Every call may come from any thread: one lock per virtual machine
// serialises the work (native functions run with it held, so they may call
// back into the context). Looked up by name as "JSContext" and
// "JSVirtualMachine".
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

typedef struct _JSCVirtualMachine JSCVirtualMachine;
typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

namespace platform {

inline constexpr unsigned kScriptExecutionTimeLimitMilliseconds = 1000;

class VirtualMachine : public Object {
public:
    VirtualMachine();
    ~VirtualMachine() override;
    static std::shared_ptr<VirtualMachine> create() { return std::make_shared<VirtualMachine>(); }
    std::string className() const override { return "JSVirtualMachine"; }

    JSCVirtualMachine* engineMachine() const { return machine_; }
    std::recursive_mutex& lock() const { return *lock_; }
    const std::shared_ptr<std::recursive_mutex>& sharedLock() const { return lock_; }

private:
    JSCVirtualMachine* machine_;
    std::shared_ptr<std::recursive_mutex> lock_ = std::make_shared<std::recursive_mutex>();
};

// A script value held from native code (a callback the script handed over,
// an object, a function). Keeps its context alive.
class ScriptValue {
public:
    ScriptValue() = default;
    ScriptValue(JSCValue* value, std::shared_ptr<std::recursive_mutex> lock);  // takes a reference of its own
    ScriptValue(const ScriptValue& other);
    ScriptValue& operator=(const ScriptValue& other);
    ~ScriptValue();

    bool isUndefined() const;
    bool isNull() const;
    bool isObject() const;
    bool isFunction() const;
    // The value converted: primitives, arrays and plain objects (functions read as null).
    Value toValue() const;
    std::string toString() const;
    // Calls the value as a function; an undefined value when it is none or throws.
    ScriptValue callWithArguments(const Array& arguments) const;
    ScriptValue valueForProperty(const std::string& name) const;

    JSCValue* engineValue() const { return value_; }

private:
    JSCValue* value_ = nullptr;
    std::shared_ptr<std::recursive_mutex> lock_;
};

struct ScriptException {
    std::string name;
    std::string message;
    int lineNumber = 0;
    std::string description;  // "Name: message"
    bool terminated = false;  // the engine ended the script at the time limit; it cannot be caught
};

class ScriptContext : public Object {
public:
    // A context in a new virtual machine, or in the given one.
    explicit ScriptContext(std::shared_ptr<VirtualMachine> machine = nullptr);
    ~ScriptContext() override;
    static std::shared_ptr<ScriptContext> create(std::shared_ptr<VirtualMachine> machine = nullptr) {
        return std::make_shared<ScriptContext>(std::move(machine));
    }
    std::string className() const override { return "JSContext"; }

    const std::shared_ptr<VirtualMachine>& virtualMachine() const { return machine_; }

    // Evaluates a script; an exception goes to the handler and gives undefined.
    ScriptValue evaluateScript(const std::string& script, const std::string& sourceURL = {});
    // Globals.
    ScriptValue objectForKeyedSubscript(const std::string& name);
    void setObjectForKeyedSubscript(const Value& value, const std::string& name);
    // Exposes a native function as a global. It gets the script's arguments
    // (as values it may keep and call later) and returns a Value.
    using NativeFunction = std::function<Value(const std::vector<ScriptValue>& arguments)>;
    void setFunction(const std::string& name, NativeFunction function);
    // The same with the arguments converted to Values.
    void setConvertedFunction(const std::string& name, std::function<Value(const Array& arguments)> function);
    // Calls the global function `name`; undefined when there is none or it throws.
    ScriptValue callFunction(const std::string& name, const Array& arguments);

    // Exceptions: the handler hears every one; without a handler the last one
    // is kept in exception().
    using ExceptionHandler = std::function<void(ScriptContext& context, const ScriptException& exception)>;
    void setExceptionHandler(ExceptionHandler handler);
    std::optional<ScriptException> exception() const;
    void clearException();

    JSCContext* engineContext() const { return context_; }

private:
    friend class ScriptValue;
    ScriptValue wrap(JSCValue* value);  // adopts the reference

    std::shared_ptr<VirtualMachine> machine_;
    JSCContext* context_ = nullptr;
    ExceptionHandler exceptionHandler_;
    std::optional<ScriptException> exception_;
    struct NativeEntry {
        ScriptContext* owner;
        NativeFunction function;
    };
    std::vector<std::shared_ptr<NativeEntry>> functions_;
};

} // namespace platform
