#pragma once
// DVACategories: the SDK's list of the classes it registers by name, and the
// references that keep in the program every SDK module nothing refers to
// directly. The SDK is a static library; a module that is only reached
// through the class registry (classes looked up by name, such as the request
// classes a saved request names) would be dropped by the linker.
// registerClasses holds the one table of those classes; it refers to each
// class's factory, and linkCategoriesAndClasses refers to one function of
// each module reached only by name, so linking this object file links them
// all. The start-up code refers to this class (DVALinkCategories), which
// keeps it in the program. Free functions that extend platform types
// need nothing: callers refer to them directly.
//
// registerClasses runs once, at load, from DVASDKStartAtLoad
// (sdk/startup/DVAStartup.cpp); everything here is callable from any thread.
#include "platform/runtime/Object.h"

#include <string>
#include <vector>

class DVACategories : public platform::Object {
public:
    std::string className() const override { return "DVACategories"; }

    // The class's name; referring to it keeps this object file in the program.
    static const char* linkedClass();
    // Registers every SDK class that is looked up by name with the platform's
    // class registry (name, superclass, factory, protocols). Idempotent.
    static void registerClasses();
    // Refers to each module reached only by name (the references are never
    // run), then looks up each class the SDK finds by name. Needs no call.
    void linkCategoriesAndClasses();
    // The names of the classes registerClasses registers, in its order.
    static const std::vector<std::string>& registeredClassNames();
};
