/*
 * Exercises the process-wide class registry and the default naming of objects. Classes are
 * registered by name with a superclass name, a factory, protocols and methods, and are then
 * created and queried through those names alone. The registry is shared, so entries made by one
 * test stay for the next unless they are removed.
 */
#include "platform/runtime/ClassRegistry.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {
class Animal : public Object {
public:
    std::string className() const override { return "TestAnimal"; }
};
class Dog : public Animal {
public:
    std::string className() const override { return "TestDog"; }
};
} // namespace

TEST(ClassRegistry, LooksUpCreatesAndWalksTheHierarchy) {
    auto& registry = ClassRegistry::shared();
    // The maker returns an Animal whose className() repeats the registered name; isKindOfClass is
    // then asked about such objects by name.
    registry.registerClass({"TestAnimal", "", [] { return std::make_shared<Animal>(); }, {"Breathing"}, {"eat"}});
    registry.registerClass({"TestDog", "TestAnimal", [] { return std::make_shared<Dog>(); }, {}, {"bark"}});

    auto dog = registry.createInstance("TestDog");
    ASSERT_TRUE(dog);
    EXPECT_EQ(dog->className(), "TestDog");
    EXPECT_TRUE(isKindOfClass(dog.get(), "TestAnimal"));
    EXPECT_FALSE(isKindOfClass(registry.createInstance("TestAnimal").get(), "TestDog"));
    // TestDog lists only "bark", so "Breathing" and "eat" can only be found by going up to
    // TestAnimal.
    EXPECT_TRUE(registry.conformsTo("TestDog", "Breathing"));
    EXPECT_TRUE(registry.respondsTo("TestDog", "eat"));
    EXPECT_TRUE(registry.respondsTo("TestDog", "bark"));
    EXPECT_FALSE(registry.respondsTo("TestAnimal", "bark"));

    EXPECT_FALSE(registry.createInstance("NoSuchClass"));
    EXPECT_FALSE(registry.classNamed("NoSuchClass"));
    EXPECT_FALSE(registry.isSubclass("NoSuchClass", "TestAnimal"));
    EXPECT_FALSE(isKindOfClass(nullptr, "TestAnimal"));

    EXPECT_TRUE(registry.removeClass("TestDog"));
    EXPECT_FALSE(registry.hasClass("TestDog"));
    EXPECT_FALSE(registry.removeClass("TestDog"));
}

TEST(ClassRegistry, CyclicRegistrationDoesNotHang) {
    auto& registry = ClassRegistry::shared();
    // Each class names the other as its superclass, so a walk upwards never reaches a root and has
    // to end by itself. The null factory leaves nothing to create.
    registry.registerClass({"CycleA", "CycleB", nullptr, {}, {}});
    registry.registerClass({"CycleB", "CycleA", nullptr, {}, {}});
    EXPECT_FALSE(registry.conformsTo("CycleA", "Anything"));
    EXPECT_FALSE(registry.createInstance("CycleA"));
}

TEST(Object, DefaultClassNameAndDescription) {
    struct Plain : Object {};
    Plain plain;
    EXPECT_EQ(plain.className(), "Plain");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the varying address out.
    EXPECT_EQ(plain.description().rfind("<Plain: 0x", 0), 0u);
}
