/*
 * Checks that value trees and archivable objects survive a trip through an archive, and that
 * anything doubtful is refused as a whole. StoredSettings stands for a typical class: the archiver
 * calls its encodeWithCoder(), and the unarchiver finds it by class name in the ClassRegistry,
 * creates it and calls initWithCoder(). The remaining tests feed in objects that cannot be
 * archived, damaged bytes, refusing objects and extreme nesting. The registry is shared by the
 * process, so a test that removes a class has to put it back.
 */
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/runtime/ClassRegistry.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// An archivable configuration-like object: two dictionaries, scalars and an
// optional nested archivable child.
class StoredSettings : public Object, public Archivable {
public:
    // This name goes into the archive and selects the class on the way back, so it must equal the
    // registered one.
    std::string className() const override { return "StoredSettings"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObjectForKey(parameters, "parameters");
        coder.encodeObjectForKey(priorities, "priorities");
        coder.encodeBoolForKey(enabled, "enabled");
        coder.encodeIntegerForKey(count, "count");
        coder.encodeDoubleForKey(ratio, "ratio");
        // An absent child is simply not written, and decoding the missing key then gives a null
        // pointer again.
        if (child) coder.encodeObjectForKey(child, "child");
        if (refuseOnDecode) coder.encodeBoolForKey(true, "refuse");
    }
    // There are two ways to fail: returning false alone, which reaches the caller as a corrupt
    // archive, and calling failWithError() first, which passes on a specific code. Both checks
    // come before the first assignment, so a refused object keeps its default fields.
    bool initWithCoder(KeyedUnarchiver& coder) override {
        if (coder.decodeBoolForKey("refuse")) return false;
        auto* p = coder.decodeObjectForKey("parameters").asDictionary();
        auto* q = coder.decodeObjectForKey("priorities").asDictionary();
        if (!p || !q) {
            coder.failWithError(Error(kCocoaErrorDomain, kCoderValueNotFoundError));
            return false;
        }
        parameters = *p;
        priorities = *q;
        enabled = coder.decodeBoolForKey("enabled");
        count = coder.decodeIntegerForKey("count");
        ratio = coder.decodeDoubleForKey("ratio");
        child = coder.decodeObjectForKey("child").asObjectOf<StoredSettings>();
        return true;
    }
    // Another type fails the cast and counts as different. Children must both be absent or be
    // equal in turn, so this would not end on an object that contains itself.
    bool isEqual(const Object& other) const override {
        auto* o = dynamic_cast<const StoredSettings*>(&other);
        return o && parameters == o->parameters && priorities == o->priorities && enabled == o->enabled &&
               count == o->count && ratio == o->ratio && (child ? o->child && child->isEqual(*o->child) : !o->child);
    }

    Dictionary parameters, priorities;
    bool enabled = false;
    std::int64_t count = 0;
    double ratio = 0;
    std::shared_ptr<StoredSettings> child;
    bool refuseOnDecode = false;
};

// Archivable, but never registered.
class Unregistered : public Object, public Archivable {
public:
    void encodeWithCoder(KeyedArchiver&) const override {}
    bool initWithCoder(KeyedUnarchiver&) override { return true; }
};

struct PlainObject : Object {};

// Registers the class during static initialisation, before any test runs. The factory makes an
// empty object for initWithCoder() to fill.
const ClassRegistration registration{{"StoredSettings", "", [] { return std::make_shared<StoredSettings>(); }, {}, {}}};

std::shared_ptr<StoredSettings> sampleSettings() {
    auto settings = std::make_shared<StoredSettings>();
    // The fraction .125 is exact in binary, so the date can be compared for equality afterwards.
    settings->parameters = Dictionary{{"app_session_timeout_ms", "30000"}, {"when", Date{1700000000.125}}};
    settings->priorities = Dictionary{{"app_session_timeout_ms", 500}};
    settings->enabled = true;
    settings->count = -42;
    settings->ratio = 0.1;
    settings->child = std::make_shared<StoredSettings>();
    settings->child->parameters = Dictionary{{"blob", Data{0, 255, 7}}};
    return settings;
}

} // namespace

TEST(KeyedArchive, RoundTripsValueTrees) {
    // Picks values at the edges: both 64-bit limits, the smallest positive double, infinity, empty
    // data and an empty key.
    const Value tree = Dictionary{
        {"null", Value()},
        {"bools", Array{true, false}},
        {"ints", Array{0, 1, -1, 300, INT64_MAX, INT64_MIN}},
        {"reals", Array{0.1, -2.5e300, 5e-324, HUGE_VAL}},
        {"text", "h\u00e9llo\0\x01 control"},
        {"data", Data{0, 1, 2, 255}},
        {"empty data", Data{}},
        {"date", Date{-12.75}},
        {"nested", Dictionary{{"a", Array{Array{Dictionary{{"deep", Date{1}}}}}}, {"", ""}}},
    };
    Error error;
    auto data = KeyedArchiver::archivedDataWithRootObject(tree, &error);
    ASSERT_TRUE(data) << error.description();
    auto back = KeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(*back, tree);
    // Equality alone might not tell 1 from true or from 1.0, so the kind of each is checked as
    // well.
    EXPECT_TRUE((*back)["ints"][1].isInteger());
    EXPECT_TRUE((*back)["bools"][0].isBool());
    EXPECT_TRUE((*back)["reals"][0].isReal());
    EXPECT_EQ(back->asDictionary()->keys(), tree.asDictionary()->keys());

    // Not-a-number is unequal to itself and would spoil the comparison of the tree, so it is tried
    // alone.
    auto nan = KeyedUnarchiver::unarchiveObjectWithData(*KeyedArchiver::archivedDataWithRootObject(std::nan("")));
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(nan->doubleValue()));
    // An archived null comes back as a filled optional holding a null Value, which differs from a
    // failure.
    EXPECT_TRUE(KeyedUnarchiver::unarchiveObjectWithData(*KeyedArchiver::archivedDataWithRootObject(Value()))->isNull());
}

TEST(KeyedArchive, RoundTripsRegisteredArchivableObjects) {
    auto settings = sampleSettings();
    // The child is reached twice, through its parent and directly from the list, and must be
    // restored in both places.
    Value root = Dictionary{{"configuration", settings}, {"list", Array{settings->child, "x"}}};
    Error error;
    auto data = KeyedArchiver::archivedDataWithRootObject(root, &error);
    ASSERT_TRUE(data) << error.description();
    auto back = KeyedUnarchiver::unarchiveObjectWithData(*data, &error);
    ASSERT_TRUE(back) << error.description();
    auto restored = (*back)["configuration"].asObjectOf<StoredSettings>();
    ASSERT_NE(restored, nullptr);
    EXPECT_NE(restored, settings);  // a new instance
    EXPECT_TRUE(restored->isEqual(*settings));
    EXPECT_EQ(restored->parameters.get("when"), Value(Date{1700000000.125}));
    EXPECT_EQ(restored->child->parameters.get("blob"), Value(Data{0, 255, 7}));
    EXPECT_TRUE((*back)["list"][0].asObjectOf<StoredSettings>()->isEqual(*settings->child));
}

TEST(KeyedArchive, ObjectsThatCannotBeArchivedAreRefused) {
    auto cyclic = std::make_shared<StoredSettings>();
    cyclic->child = cyclic;
    // Three separate reasons to refuse: not archivable, archivable but not registered, and
    // containing itself. The second sits in an array, so nested values are checked too.
    const Value cases[] = {
        Value(std::make_shared<PlainObject>()),
        Value(Array{std::make_shared<Unregistered>()}),
        Value(cyclic),
    };
    for (auto& value : cases) {
        Error error;
        EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(value, &error));
        EXPECT_EQ(error.code, kCoderInvalidValueError) << error.description();
    }
    cyclic->child = nullptr;  // break the cycle so it is freed
}

TEST(KeyedArchive, DamagedArchivesRestoreNothing) {
    auto data = *KeyedArchiver::archivedDataWithRootObject(Dictionary{{"settings", sampleSettings()}, {"n", 1}});
    // Every truncation, and every single flipped byte, is an error.
    for (std::size_t length = 0; length < data.size(); ++length) {
        Error error;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(Data(data.begin(), data.begin() + length), &error))
            << length;
        EXPECT_EQ(error.code, kCoderReadCorruptError) << length;
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        Data damaged = data;
        // Flips a single bit, wherever it lies: in the header, the contents or the checksum.
        damaged[i] ^= 0x20;
        EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(damaged)) << i;
    }
    Data longer = data;
    longer.push_back(0);
    // Bytes after a complete archive are not ignored.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(longer));
    const std::string notAnArchive = "<plist><dict/></plist>";
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(Data(notAnArchive.begin(), notAnArchive.end())));
}

TEST(KeyedArchive, UnknownClassesAndRefusingObjectsRestoreNothing) {
    auto refusing = sampleSettings();
    // Only the nested child refuses, yet the array and the 1 beside it are lost too.
    refusing->child->refuseOnDecode = true;
    Error error;
    auto data = KeyedArchiver::archivedDataWithRootObject(Array{1, refusing}, &error);
    ASSERT_TRUE(data) << error.description();
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(*data, &error));
    EXPECT_EQ(error.code, kCoderReadCorruptError);

    // An initWithCoder that reports its own error: that error comes out.
    // Written by a stand-in under the same class name, without the dictionaries.
    class Partial : public Object, public Archivable {
    public:
        std::string className() const override { return "StoredSettings"; }
        void encodeWithCoder(KeyedArchiver& c) const override { c.encodeIntegerForKey(1, "count"); }
        bool initWithCoder(KeyedUnarchiver&) override { return true; }
    };
    data = KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Partial>()), &error);
    ASSERT_TRUE(data) << error.description();
    // The archive carries the name StoredSettings, so that class decodes it, misses its
    // dictionaries and reports the code checked below.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(*data, &error));
    EXPECT_EQ(error.code, kCoderValueNotFoundError);

    // A class that is no longer registered cannot be restored.
    data = KeyedArchiver::archivedDataWithRootObject(Value(sampleSettings()), &error);
    ASSERT_TRUE(data);
    // Copies the entry before it is removed, since the last line needs it to register the class
    // again for other tests. The archive is also made beforehand, because the archiver refuses
    // unregistered classes.
    auto info = *ClassRegistry::shared().classNamed("StoredSettings");
    ClassRegistry::shared().removeClass("StoredSettings");
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(*data, &error));
    EXPECT_EQ(error.code, kCoderReadCorruptError);
    ClassRegistry::shared().registerClass(info);
}

TEST(KeyedArchive, DeepNestingIsAnErrorNotACrash) {
    Value deep = Array{};
    // Every pass wraps the previous value in one more array. The writer has its own depth limit,
    // which 600 levels exceed.
    for (int i = 0; i < 600; ++i) deep = Array{deep};
    Error error;
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(deep, &error));
    // A hand-made archive nested far deeper than any writer makes.
    Data data{'K', 'S', 'T', 'A', 'R', 'C', 1};
    for (int i = 0; i < 100000; ++i) {
        data.push_back(8);  // array
        data.push_back(1);  // of one
    }
    // The one element of the innermost array, which completes the structure.
    data.push_back(0);
    std::uint32_t crc = 0xFFFFFFFFu;  // CRC-32, so that only the depth is wrong
    for (auto byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFFu;
    // The checksum follows the contents, lowest byte first.
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    // The reader has to count levels while it descends, as 100000 nested calls could exhaust the
    // stack.
    EXPECT_FALSE(KeyedUnarchiver::unarchiveObjectWithData(data, &error));
    // The text proves that depth was the cause, not a wrong checksum or a bad header.
    EXPECT_NE(error.localizedDescription().find("nested too deeply"), std::string::npos) << error.description();
}
