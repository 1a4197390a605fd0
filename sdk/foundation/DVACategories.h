#pragma once
// DVACategories: keeps in the program every SDK module that nothing refers to
// directly. The SDK is a static library; a module that is only reached
// through the class registry (classes looked up by name) or through a static
// registration (the start-up observer) would be dropped by the linker, and
// its registration with it. Each such module defines an empty anchor
// function, declared below; linkCategoriesAndClasses refers to every anchor,
// so linking this object file links them all. The application object refers
// to this class, which keeps it in the program.
#include "platform/runtime/Object.h"

#include <string>
#include <vector>

// ---- Module anchors (one per module, defined in the module's own source) ----
void DVAMobileAdsLinkAnchor();
void DVAStatisticDictionaryLinkAnchor();
void DVAStatisticsCoreLinkAnchor();

class DVACategories : public platform::Object {
public:
    std::string className() const override { return "DVACategories"; }

    // The class's name; referring to it keeps this object file in the program.
    static const char* linkedClass();
    // Refers to every module anchor, then looks up each class that the SDK
    // only finds by name. Never needs to be called: the references do the work.
    void linkCategoriesAndClasses();
    // The SDK's classes that must be registered in any program that links the SDK.
    static const std::vector<std::string>& registeredClassNames();
};
