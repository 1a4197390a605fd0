/*
 * Turns an object's run-time C++ type into a short class name and builds the default description
 * from it.
 */
#include "platform/runtime/Object.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace platform {

std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    char* raw = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && raw) ? raw : type.name();
    // The demangler hands over a malloc'ed buffer, so it is freed here, once name holds a copy;
    // freeing null is harmless.
    std::free(raw);
    // Drop template arguments' namespaces are rare here; strip the leading scopes.
    auto angle = name.find('<');
    // Searching back from the first '<' leaves scopes inside template arguments alone:
    // "a::Box<b::C>" gives "Box<b::C>".
    auto scope = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
    if (scope != std::string::npos) name = name.substr(scope + 2);
    return name;
}

std::string Object::className() const { return demangledTypeName(typeid(*this)); }

std::string Object::description() const {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ": %p>", static_cast<const void*>(this));
    return "<" + className() + buffer;
}

} // namespace platform
