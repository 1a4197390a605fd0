#pragma once
// Look-up of classes by name, as the platform's runtime offers it: the SDK
// asks whether a class exists, creates instances of it, and branches on its
// superclass chain, the protocols it adopts and the optional capabilities
// ("responds to selector") it has.
#include "platform/runtime/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct ClassInfo {
    std::string name;
    std::string superclass;                       // empty for a root class
    std::function<ObjectPtr()> factory;           // may be empty (abstract)
    std::set<std::string> protocols;
    std::set<std::string> capabilities;           // selector-like names
};

class ClassRegistry {
public:
    static ClassRegistry& shared();

    // Registers or replaces a class.
    void registerClass(ClassInfo info);
    // Removes a class; returns whether it was present.
    bool removeClass(const std::string& name);

    bool hasClass(const std::string& name) const;
    std::optional<ClassInfo> classNamed(const std::string& name) const;

    // A new instance, or nullptr when the class is unknown or abstract.
    ObjectPtr createInstance(const std::string& name) const;

    // True when `name` is `ancestor` or inherits from it (unknown names: false).
    bool isSubclass(const std::string& name, const std::string& ancestor) const;
    // Protocols and capabilities are inherited from superclasses.
    bool conformsTo(const std::string& name, const std::string& protocol) const;
    bool respondsTo(const std::string& name, const std::string& capability) const;

    std::vector<std::string> classNames() const;

private:
    ClassRegistry() = default;
    struct State;
    std::shared_ptr<State> state_ = makeState();
    static std::shared_ptr<State> makeState();
};

// isKindOfClass: the object's class or one of its superclasses is `ancestor`.
bool isKindOfClass(const Object* object, const std::string& ancestor);

// Registers a class at static-initialisation time:
//   static platform::ClassRegistration reg{{"DVAFoo", "Object", []{ return std::make_shared<DVAFoo>(); }}};
struct ClassRegistration {
    explicit ClassRegistration(ClassInfo info) { ClassRegistry::shared().registerClass(std::move(info)); }
};

} // namespace platform
