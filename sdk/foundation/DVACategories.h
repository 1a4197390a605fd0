#pragma once
// DVACategories: keeps in the program every SDK module that nothing refers to
// directly. The SDK is a static library; a module that is only reached
// through the class registry (classes looked up by name, such as the request
// classes a saved request names) or through a static registration would be
// dropped by the linker, and its class registrations with it.
// linkCategoriesAndClasses refers to one function of each such module, so
// linking this object file links them all; the application object refers to
// this class, which keeps it in the program. Free functions that extend
// platform types need nothing: callers refer to them directly.
#include "platform/runtime/Object.h"

#include <string>
#include <vector>

class DVACategories : public platform::Object {
public:
    std::string className() const override { return "DVACategories"; }

    // The class's name; referring to it keeps this object file in the program.
    static const char* linkedClass();
    // Refers to each module reached only by name (the references are never
    // run), then looks up each class the SDK finds by name. Needs no call.
    void linkCategoriesAndClasses();
    // The SDK's classes that any program linking the SDK has registered.
    static const std::vector<std::string>& registeredClassNames();
};
