/*
 * Maps class names to their registered descriptions and answers questions about ancestry,
 * protocols and capabilities by following superclass names from entry to entry. The links are
 * plain strings resolved at look-up time, so a class can be registered before its superclass. Each
 * method locks the one mutex in the shared state, and results are returned as copies.
 * isKindOfClass applies the same ancestry test to a live object through its className.
 */
#include "platform/runtime/ClassRegistry.h"

#include <map>
#include <mutex>

namespace platform {

struct ClassRegistry::State {
    // Recursive, so a thread that already holds the lock can call another method of the registry.
    mutable std::recursive_mutex mutex;
    std::map<std::string, ClassInfo> classes;
};

std::shared_ptr<ClassRegistry::State> ClassRegistry::makeState() { return std::make_shared<State>(); }

ClassRegistry& ClassRegistry::shared() {
    // Intentionally leaked: classes register from static initialisers of any
    // translation unit and are looked up until the very end of the process.
    static ClassRegistry* registry = new ClassRegistry();
    return *registry;
}

void ClassRegistry::registerClass(ClassInfo info) {
    std::lock_guard lock(state_->mutex);
    // Copied first so that the key does not depend on info, which is moved into the map. An entry
    // of the same name is replaced.
    auto name = info.name;
    state_->classes[name] = std::move(info);
}

bool ClassRegistry::removeClass(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    return state_->classes.erase(name) > 0;
}

bool ClassRegistry::hasClass(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    return state_->classes.count(name) > 0;
}

std::optional<ClassInfo> ClassRegistry::classNamed(const std::string& name) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->classes.find(name);
    if (it == state_->classes.end()) return std::nullopt;
    return it->second;
}

ObjectPtr ClassRegistry::createInstance(const std::string& name) const {
    std::function<ObjectPtr()> factory;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->classes.find(name);
        if (it == state_->classes.end() || !it->second.factory) return nullptr;
        // Copied so that it can run after the lock is released: a constructor can then take its
        // time or use the registry without holding up other threads, and removing the class
        // meanwhile does not destroy the running function.
        factory = it->second.factory;
    }
    return factory();
}

namespace {
// Walks the superclass chain, guarding against cycles from bad registrations.
template <typename Visit>
bool walkChain(const std::map<std::string, ClassInfo>& classes, const std::string& start, Visit visit) {
    std::string current = start;
    // An empty superclass ends the chain at its root. With A and B naming each other, the walk
    // stops after 64 visits; in a real chain, entries beyond the 64th are not seen.
    for (int depth = 0; depth < 64 && !current.empty(); ++depth) {
        auto it = classes.find(current);
        // A superclass that is not registered ends the walk with no match.
        if (it == classes.end()) return false;
        if (visit(it->second)) return true;
        current = it->second.superclass;
    }
    return false;
}
} // namespace

bool ClassRegistry::isSubclass(const std::string& name, const std::string& ancestor) const {
    std::lock_guard lock(state_->mutex);
    // A class counts as its own subclass only while it is registered.
    if (name == ancestor) return state_->classes.count(name) > 0;
    bool found = false;
    walkChain(state_->classes, name, [&](const ClassInfo& info) {
        // Comparing the superclass name too finds an ancestor that has no entry: if Button names
        // View as its superclass, the answer is true even when View is not registered.
        if (info.name == ancestor || info.superclass == ancestor) found = true;
        return found;
    });
    return found;
}

bool ClassRegistry::conformsTo(const std::string& name, const std::string& protocol) const {
    std::lock_guard lock(state_->mutex);
    // The walk starts at the class itself and goes upwards, so a protocol declared by an ancestor
    // counts for its subclasses.
    return walkChain(state_->classes, name, [&](const ClassInfo& info) { return info.protocols.count(protocol) > 0; });
}

bool ClassRegistry::respondsTo(const std::string& name, const std::string& capability) const {
    std::lock_guard lock(state_->mutex);
    return walkChain(state_->classes, name,
                     [&](const ClassInfo& info) { return info.capabilities.count(capability) > 0; });
}

std::vector<std::string> ClassRegistry::classNames() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> names;
    // The map is ordered by key, so the names come out sorted.
    for (auto& [name, info] : state_->classes) names.push_back(name);
    return names;
}

bool isKindOfClass(const Object* object, const std::string& ancestor) {
    if (!object) return false;
    auto name = object->className();
    // Tested before the registry is asked, so an object whose class was never registered is still
    // of its own kind.
    if (name == ancestor) return true;
    return ClassRegistry::shared().isSubclass(name, ancestor);
}

} // namespace platform
