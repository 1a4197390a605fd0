#pragma once
// The root of the platform's object model: every class that can be looked up
// by name, archived or carried inside a Value derives from Object.
#include <memory>
#include <string>

namespace platform {

class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;

    // The class name as the registry knows it. The default is the C++ type
    // name without namespaces; registered classes return their registered name.
    virtual std::string className() const;

    // A human-readable text, "<ClassName: 0x…>" unless a class says more.
    virtual std::string description() const;

    // Identity equality unless a class defines value equality.
    virtual bool isEqual(const Object& other) const { return this == &other; }
    virtual std::size_t hash() const { return reinterpret_cast<std::size_t>(this); }
};

using ObjectPtr = std::shared_ptr<Object>;

// The demangled name of a C++ type, namespaces removed ("platform::View" → "View").
std::string demangledTypeName(const std::type_info& type);

} // namespace platform
