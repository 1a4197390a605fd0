#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testing/TestEnvironment.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

using namespace platform;

namespace {

// The file's content, parsed, or null when absent or unreadable.
Value fileContents(const std::string& path) {
    auto data = FileManager::defaultManager()->contentsAtPath(path);
    if (!data) return Value();
    auto plist = plistParse(*data);
    return plist ? *plist : Value();
}

using platform::testing::isChildRole;
using platform::testing::runChild;

struct Thing : Object {};

} // namespace

TEST(UserDefaults, LivesInThePreferencesDirectory) {
    auto defaults = UserDefaults::standard();
    EXPECT_EQ(defaults->filePath(), AppContainer::preferencesDirectory() + "/test_platform_foundation.plist");
    EXPECT_EQ(UserDefaults::standard(), defaults);
}

TEST(UserDefaults, ReadingsAndCoercions) {
    auto defaults = UserDefaults::standard();
    struct Case {
        const char* key;
        Value value;
        std::optional<std::string> string;
        bool b;
        std::int64_t i;
        double d;
    };
    const Case cases[] = {
        {"absent", Value(), std::nullopt, false, 0, 0},
        {"yes", Value(true), "1", true, 1, 1},
        {"no", Value(false), "0", false, 0, 0},
        {"int", Value(42), "42", true, 42, 42},
        {"negative", Value(-7), "-7", true, -7, -7},
        {"real", Value(2.75), "2.75", true, 2, 2.75},
        {"tenth", Value(0.1), "0.1", true, 0, 0.1},
        {"YES text", Value("YES"), "YES", true, 0, 0},
        {"true text", Value("true"), "true", true, 0, 0},
        {"number text", Value(" 12.5xyz"), " 12.5xyz", true, 12, 12.5},
        {"zero text", Value("0"), "0", false, 0, 0},
        {"word", Value("banana"), "banana", false, 0, 0},
        {"date", Value(Date{100}), std::nullopt, false, 0, 0},
        {"data", Value(Data{1}), std::nullopt, false, 0, 0},
        {"array", Value(Array{1}), std::nullopt, false, 0, 0},
        {"dictionary", Value(Dictionary{{"a", 1}}), std::nullopt, false, 0, 0},
    };
    for (auto& c : cases)
        if (!c.value.isNull()) {
            ASSERT_TRUE(defaults->setObjectForKey(c.value, c.key)) << c.key;
        }
    for (auto& c : cases) {
        EXPECT_EQ(defaults->objectForKey(c.key), c.value) << c.key;
        EXPECT_EQ(defaults->stringForKey(c.key), c.string) << c.key;
        EXPECT_EQ(defaults->boolForKey(c.key), c.b) << c.key;
        EXPECT_EQ(defaults->integerForKey(c.key), c.i) << c.key;
        EXPECT_DOUBLE_EQ(defaults->doubleForKey(c.key), c.d) << c.key;
        EXPECT_FLOAT_EQ(defaults->floatForKey(c.key), static_cast<float>(c.d)) << c.key;
    }
    EXPECT_EQ(defaults->arrayForKey("array"), Array{1});
    EXPECT_EQ(defaults->dictionaryForKey("dictionary"), (Dictionary{{"a", 1}}));
    EXPECT_EQ(defaults->dataForKey("data"), Data{1});
    EXPECT_FALSE(defaults->arrayForKey("dictionary"));
    EXPECT_FALSE(defaults->dictionaryForKey("array"));
    EXPECT_FALSE(defaults->dataForKey("word"));

    defaults->setBoolForKey(true, "/dovade/ads/flag");
    defaults->setIntegerForKey(5, "/dovade/ads/count");
    defaults->setDoubleForKey(1.5, "/dovade/ads/ratio");
    defaults->setFloatForKey(0.5f, "/dovade/ads/half");
    EXPECT_TRUE(defaults->objectForKey("/dovade/ads/flag").isBool());
    EXPECT_EQ(defaults->integerForKey("/dovade/ads/count"), 5);
    EXPECT_EQ(defaults->doubleForKey("/dovade/ads/ratio"), 1.5);
    EXPECT_EQ(defaults->floatForKey("/dovade/ads/half"), 0.5f);
    defaults->removeObjectForKey("/dovade/ads/count");
    EXPECT_TRUE(defaults->objectForKey("/dovade/ads/count").isNull());
}

TEST(UserDefaults, RegisteredValuesAreFallbacksAndNeverSaved) {
    auto defaults = UserDefaults::standard();
    defaults->registerDefaults(Dictionary{{"timeout", 30}, {"name", "fallback"}});
    EXPECT_EQ(defaults->integerForKey("timeout"), 30);
    ASSERT_TRUE(defaults->setObjectForKey(60, "timeout"));
    EXPECT_EQ(defaults->integerForKey("timeout"), 60);
    defaults->removeObjectForKey("timeout");
    EXPECT_EQ(defaults->integerForKey("timeout"), 30);
    ASSERT_TRUE(defaults->setObjectForKey("mine", "name"));
    auto all = defaults->dictionaryRepresentation();
    EXPECT_EQ(all.get("timeout"), Value(30));
    EXPECT_EQ(all.get("name"), Value("mine"));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(fileContents(defaults->filePath()), Value(Dictionary{{"name", "mine"}}));
}

TEST(UserDefaults, RefusesValuesThatCannotBeStored) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("kept", "key"));
    const Value refused[] = {
        Value(),
        Value(std::make_shared<Thing>()),
        Value(Array{"ok", Value()}),
        Value(Dictionary{{"inner", std::make_shared<Thing>()}}),
        Value("not UTF-8 \xff"),
        Value(Date{std::nan("")}),
    };
    for (auto& value : refused) {
        Error error;
        EXPECT_FALSE(defaults->setObjectForKey(value, "key", &error)) << value.description();
        EXPECT_EQ(error.code, kPropertyListWriteInvalidError);
        EXPECT_EQ(defaults->objectForKey("key"), Value("kept"));
    }
    Error error;
    EXPECT_FALSE(defaults->setObjectForKey(1, "bad\xc3key", &error));
    EXPECT_TRUE(defaults->objectForKey("bad\xc3key").isNull());
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(fileContents(defaults->filePath()), Value(Dictionary{{"key", "kept"}}));
}

TEST(UserDefaults, AWriteReachesTheFileWithoutSynchronize) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey(Array{1, "two", Data{3}}, "soon"));
    EXPECT_TRUE(platform::testing::runMainUntil([&] { return !fileContents(defaults->filePath())["soon"].isNull(); }));
    EXPECT_EQ(fileContents(defaults->filePath())["soon"], Value(Array{1, "two", Data{3}}));
    // The file was replaced atomically: no temporaries are left next to it.
    EXPECT_EQ(FileManager::defaultManager()->contentsOfDirectoryAtPath(AppContainer::preferencesDirectory()),
              std::vector<std::string>{"test_platform_foundation.plist"});
}

TEST(UserDefaults, EightConcurrentWritersLoseNothing) {
    auto defaults = UserDefaults::standard();
    constexpr int kThreads = 8;
    constexpr int kKeys = 250;
    std::vector<std::thread> threads;
    std::atomic<int> unseen{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &unseen] {
            // Half the threads use their own handle on the same defaults.
            auto mine = t % 2 ? UserDefaults::create() : UserDefaults::standard();
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
                mine->setObjectForKey(Dictionary{{"thread", t}, {"index", k}}, key);
                if (mine->dictionaryForKey(key) != Dictionary{{"thread", t}, {"index", k}}) ++unseen;
                if (k % 50 == 0) mine->synchronize();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(unseen, 0);
    ASSERT_TRUE(defaults->synchronize());
    Value saved = fileContents(defaults->filePath());
    ASSERT_TRUE(saved.isDictionary());
    EXPECT_EQ(saved.asDictionary()->size(), static_cast<std::size_t>(kThreads * kKeys));
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "t" + std::to_string(t) + ".k" + std::to_string(k);
            EXPECT_EQ(saved[key], Value(Dictionary{{"thread", t}, {"index", k}})) << key;
            EXPECT_EQ(defaults->dictionaryForKey(key), (Dictionary{{"thread", t}, {"index", k}})) << key;
        }
}

// ---- across processes ----

namespace {

// Values an XML file cannot hold, and keys of every shape: what a server
// sends is kept as it came.
const std::vector<std::pair<std::string, Value>>& oddValues() {
    static const std::vector<std::pair<std::string, Value>> values{
        {"controls", Value("start \x01 escape \x1b[0m tab\t nul " + std::string(1, '\0') + " end")},
        {"key with \x02 control", Value(1)},
        {std::string(5000, 'k'), Value("a very long key")},
        {"a/../b", Value("slashes and dots")},
        {"../..", Value("dots only")},
        {"nan", Value(std::nan(""))},
        {"inf", Value(HUGE_VAL)},
        {"before 1970", Value(Date{-2208988800.5})},
        {"before year 1", Value(Date{-62200000000.0})},
        {"after year 9999", Value(Date{1e13})},
        {"nested", Value(Dictionary{{"list", Array{"\x03", Date{-1}, Data{0, 0x1f}}}})},
    };
    return values;
}

void expectOddValues(const std::shared_ptr<UserDefaults>& defaults) {
    for (const auto& [key, value] : oddValues()) {
        SCOPED_TRACE(key.substr(0, 40));
        const Value stored = defaults->objectForKey(key);
        if (value.isReal() && std::isnan(value.doubleValue()))
            EXPECT_TRUE(stored.isReal() && std::isnan(stored.doubleValue())) << stored.description();
        else
            EXPECT_EQ(stored, value);
    }
}

} // namespace

TEST(UserDefaultsChild, ReadsTheOddValues) {
    if (!isChildRole("odd")) GTEST_SKIP() << "runs as a child of UserDefaults.AnyTextAndAnyDateSurviveASaveAndARelaunch";
    expectOddValues(UserDefaults::standard());
}

TEST(UserDefaults, AnyTextAndAnyDateSurviveASaveAndARelaunch) {
    auto defaults = UserDefaults::standard();
    for (const auto& [key, value] : oddValues()) {
        Error error;
        EXPECT_TRUE(defaults->setObjectForKey(value, key, &error)) << key.substr(0, 40) << ": " << error.description();
    }
    expectOddValues(defaults);
    Error error;
    ASSERT_TRUE(defaults->synchronize(&error)) << error.localizedDescription();
    EXPECT_EQ(runChild("UserDefaultsChild.ReadsTheOddValues", "odd"), 0);
}

TEST(UserDefaultsChild, AddsToAnXMLFile) {
    if (!isChildRole("xml")) GTEST_SKIP() << "runs as a child of UserDefaults.AFileWrittenAsXMLIsReadAndKept";
    auto defaults = UserDefaults::standard();
    EXPECT_EQ(defaults->stringForKey("from xml"), "kept");
    ASSERT_TRUE(defaults->setObjectForKey("\x01", "added"));
    ASSERT_TRUE(defaults->synchronize());
}

// A file an earlier version wrote as XML is read, and written binary at the
// next save with everything it held.
TEST(UserDefaults, AFileWrittenAsXMLIsReadAndKept) {
    const std::string path = AppContainer::preferencesDirectory() + "/test_platform_foundation.plist";
    ASSERT_TRUE(FileManager::defaultManager()->writeData(*plistWrite(Dictionary{{"from xml", "kept"}}), path, true));
    ASSERT_EQ(runChild("UserDefaultsChild.AddsToAnXMLFile", "xml"), 0);
    auto data = FileManager::defaultManager()->contentsAtPath(path);
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::string(data->begin(), data->end()).starts_with("bplist00"));
    EXPECT_EQ(fileContents(path), Value(Dictionary{{"from xml", "kept"}, {"added", "\x01"}}));
}

TEST(UserDefaultsChild, WritesAndExits) {
    if (!isChildRole("write")) GTEST_SKIP() << "runs as a child of UserDefaults.ValuesCrossProcesses";
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("from the child", "/dovade/ads/child"));
    ASSERT_TRUE(defaults->setObjectForKey(Dictionary{{"when", Date{1700000000.5}}, {"n", 7}}, "nested"));
    // No synchronize: the save at normal exit must carry it.
}

TEST(UserDefaultsChild, WritesWhileExiting) {
    if (!isChildRole("exit")) GTEST_SKIP() << "runs as a child of UserDefaults.AChangeMadeDuringExitIsSaved";
    // Registered before the defaults exist, so it runs after their exit-time
    // save, as a late clean-up of another part of the program would.
    // The change must be in the file when the call returns: nothing of the
    // process may be left to save it later.
    std::atexit([] {
        UserDefaults::standard()->setObjectForKey("at exit", "late");
        const Value saved = fileContents(UserDefaults::standard()->filePath());
        if (saved["late"] != Value("at exit")) std::_Exit(3);
    });
    ASSERT_TRUE(UserDefaults::standard()->setObjectForKey("before exit", "early"));
}

// A thread that keeps changing the defaults while the process exits, as a
// worker saving its state may: its saves run through the exit handlers and
// into the tear-down of the libraries they write with.
TEST(UserDefaultsChild, AThreadKeepsWritingThroughExit) {
    if (!isChildRole("writer")) GTEST_SKIP() << "runs as a child of UserDefaults.AThreadWritingThroughExitIsSafe";
    std::atexit([] { UserDefaults::standard()->setObjectForKey("at exit", "late"); });
    ASSERT_TRUE(UserDefaults::standard()->setObjectForKey("before exit", "early"));
    static std::atomic<std::int64_t> written{0};
    std::thread([] {
        auto mine = UserDefaults::create();
        for (std::int64_t n = 1;; ++n) {
            mine->setIntegerForKey(n, "counter");
            written = n;
        }
    }).detach();
    ASSERT_TRUE(platform::testing::runMainUntil([] { return written >= 1000; }));
}

TEST(UserDefaultsChild, ReadsWhatTheParentWrote) {
    if (!isChildRole("read")) GTEST_SKIP() << "runs as a child of UserDefaults.ValuesCrossProcesses";
    auto defaults = UserDefaults::standard();
    EXPECT_EQ(defaults->stringForKey("/dovade/ads/parent"), "from the parent");
    EXPECT_EQ(defaults->integerForKey("count"), 3);
    EXPECT_EQ(defaults->stringForKey("/dovade/ads/child"), "from the child");
}

TEST(UserDefaults, ValuesCrossProcesses) {
    const auto test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_STREQ(test->name(), "ValuesCrossProcesses");
    ASSERT_EQ(runChild("UserDefaultsChild.WritesAndExits", "write"), 0);
    auto defaults = UserDefaults::standard();  // first read after the child exited
    EXPECT_EQ(defaults->stringForKey("/dovade/ads/child"), "from the child");
    EXPECT_EQ(defaults->objectForKey("nested"), Value(Dictionary{{"when", Date{1700000000.5}}, {"n", 7}}));

    ASSERT_TRUE(defaults->setObjectForKey("from the parent", "/dovade/ads/parent"));
    defaults->setIntegerForKey(3, "count");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(runChild("UserDefaultsChild.ReadsWhatTheParentWrote", "read"), 0);
}

TEST(UserDefaults, AChangeMadeDuringExitIsSaved) {
    ASSERT_EQ(runChild("UserDefaultsChild.WritesWhileExiting", "exit"), 0);
    const Value saved = fileContents(AppContainer::preferencesDirectory() + "/test_platform_foundation.plist");
    EXPECT_EQ(saved["early"], Value("before exit"));
    EXPECT_EQ(saved["late"], Value("at exit"));
}

TEST(UserDefaults, AThreadWritingThroughExitIsSafe) {
    // A sanitizer's report fails the child.
    ASSERT_EQ(runChild("UserDefaultsChild.AThreadKeepsWritingThroughExit", "writer"), 0);
    const Value saved = fileContents(AppContainer::preferencesDirectory() + "/test_platform_foundation.plist");
    EXPECT_EQ(saved["early"], Value("before exit"));
    EXPECT_EQ(saved["late"], Value("at exit"));
    EXPECT_GE(saved["counter"].integerValue(), 1000);
}

// ---- the file or its folder taken away while the app runs ----

TEST(UserDefaults, TheNextSaveWritesEverythingAgainWhenTheFileWasTakenAway) {
    const std::string directory = AppContainer::preferencesDirectory();
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> removals{
        {"file deleted", [](const std::string& file) { std::filesystem::remove(file); }},
        {"folder deleted", [&](const std::string&) { std::filesystem::remove_all(directory); }},
        {"a file in the folder's place",
         [&](const std::string&) {
             std::filesystem::remove_all(directory);
             ASSERT_TRUE(FileManager::defaultManager()->writeData(std::string_view("not a folder"), directory, false));
         }},
    };
    auto defaults = UserDefaults::standard();
    int round = 0;
    for (const auto& [name, remove] : removals) {
        SCOPED_TRACE(name);
        ++round;
        ASSERT_TRUE(defaults->setObjectForKey(round, "earlier"));
        ASSERT_TRUE(defaults->synchronize());
        // From here: the background save of an earlier change may be the one
        // that finds the folder gone.
        ::testing::internal::CaptureStderr();
        remove(defaults->filePath());
        ASSERT_TRUE(defaults->setObjectForKey(round, "later"));
        Error error;
        EXPECT_TRUE(defaults->synchronize(&error)) << error.localizedDescription();
        const std::string logged = ::testing::internal::GetCapturedStderr();
        if (round == 3) {
            EXPECT_NE(logged.find(directory + ".corrupt; the defaults are saved in a new folder"), std::string::npos)
                << logged;
        }
        EXPECT_EQ(fileContents(defaults->filePath()), Value(Dictionary{{"earlier", round}, {"later", round}}));
    }
}

// ---- a full disk ----

TEST(UserDefaultsChild, ExitsWithTheDiskFull) {
    if (!isChildRole("full")) GTEST_SKIP() << "runs as a child of UserDefaults.ASaveThatFailsAtExitSaysSo";
    // Registered before the defaults exist, so it runs after their exit-time
    // save: the change is saved at once, on this thread.
    std::atexit([] { UserDefaults::standard()->setObjectForKey("at exit", "late"); });
    ASSERT_EQ(UserDefaults::standard()->stringForKey("kept"), "before");
    // No file may grow beyond 16 KB from here: the defaults file is larger.
    std::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit {16 * 1024, 16 * 1024};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
}

TEST(UserDefaults, ASaveThatFailsAtExitSaysSo) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("before", "kept"));
    ASSERT_TRUE(defaults->setObjectForKey(std::string(64 * 1024, 'x'), "large"));
    ASSERT_TRUE(defaults->synchronize());
    const std::string log = platform::testing::containerDirectory() + "/full-disk.log";
    ASSERT_EQ(runChild("UserDefaultsChild.ExitsWithTheDiskFull", "full", log), 0);
    auto logged = FileManager::defaultManager()->contentsAtPath(log);
    ASSERT_TRUE(logged);
    EXPECT_NE(std::string(logged->begin(), logged->end()).find("warning: UserDefaults: could not save " + defaults->filePath()),
              std::string::npos)
        << std::string(logged->begin(), logged->end());
    // The last good file stays whole.
    const Value saved = fileContents(defaults->filePath());
    EXPECT_EQ(saved["kept"], Value("before"));
    EXPECT_EQ(saved["large"].stringValue().size(), 64u * 1024);
    EXPECT_TRUE(saved["late"].isNull());
}

// ---- two processes of the app on one container ----
// A relaunch while the old process still saves, or two processes at once:
// each one's save keeps what the other saved under keys it did not change.

TEST(UserDefaultsChild, ChangesKeysOfItsOwn) {
    if (!isChildRole("other")) GTEST_SKIP() << "runs as a child of UserDefaults.ASaveKeepsWhatAnotherProcessSaved";
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("from the other process", "other"));
    ASSERT_TRUE(defaults->setObjectForKey("the other process's", "both"));
    defaults->removeObjectForKey("removed by the other");
    // Saved by its exit, after this process read the file.
}

TEST(UserDefaults, ASaveKeepsWhatAnotherProcessSaved) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("kept", "removed by the other"));
    ASSERT_TRUE(defaults->synchronize());
    ASSERT_EQ(runChild("UserDefaultsChild.ChangesKeysOfItsOwn", "other"), 0);

    ASSERT_TRUE(defaults->setObjectForKey("this process's", "own"));
    ASSERT_TRUE(defaults->setObjectForKey("this process's", "both"));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(fileContents(defaults->filePath()),
              Value(Dictionary{{"both", "this process's"}, {"other", "from the other process"}, {"own", "this process's"}}));
}

constexpr int kKeysPerProcess = 150;

static void writeKeysOneByOne(const std::string& prefix) {
    auto defaults = UserDefaults::standard();
    for (int k = 0; k < kKeysPerProcess; ++k) {
        defaults->setIntegerForKey(k, prefix + std::to_string(k));
        defaults->synchronize();
    }
}

TEST(UserDefaultsChild, SavesKeyAfterKey) {
    if (!isChildRole("saver")) GTEST_SKIP() << "runs as a child of UserDefaults.TwoProcessesSavingAtOnceLoseNothing";
    writeKeysOneByOne("child.");
}

TEST(UserDefaults, TwoProcessesSavingAtOnceLoseNothing) {
    auto child = platform::testing::ChildProcess::start("UserDefaultsChild.SavesKeyAfterKey", "saver");
    ASSERT_TRUE(child.valid());
    writeKeysOneByOne("parent.");
    const int status = child.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(UserDefaults::standard()->synchronize());
    const Value saved = fileContents(UserDefaults::standard()->filePath());
    int missing = 0;
    for (const char* prefix : {"child.", "parent."})
        for (int k = 0; k < kKeysPerProcess; ++k)
            if (saved[prefix + std::to_string(k)] != Value(k)) ++missing;
    EXPECT_EQ(missing, 0);
}

// A process stopped half-way through its save (a debugger, a suspended app)
// keeps the folder's lock: a save here goes on without it rather than hang.
TEST(UserDefaults, ASaveDoesNotWaitForeverForAStoppedProcess) {
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("before", "kept"));
    ASSERT_TRUE(defaults->synchronize());
    const int held = ::open(AppContainer::preferencesDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(defaults->setObjectForKey("while locked", "later"));
    auto saved = std::async(std::launch::async, [&] { return defaults->synchronize(); });
    const bool finished =
        saved.wait_for(std::chrono::duration<double>(platform::testing::kEventWaitSeconds)) == std::future_status::ready;
    ::close(held);
    ASSERT_TRUE(finished);
    EXPECT_TRUE(saved.get());
    EXPECT_EQ(fileContents(defaults->filePath()), Value(Dictionary{{"kept", "before"}, {"later", "while locked"}}));
}

// ---- a process killed while it saves ----

static std::vector<std::string> leftoverTemporaries() {
    std::vector<std::string> found;
    for (const auto& name : FileManager::defaultManager()->contentsOfDirectoryAtPath(AppContainer::preferencesDirectory())
                                .value_or(std::vector<std::string>{}))
        if (name.starts_with(".test_platform_foundation.plist.")) found.push_back(name);
    return found;
}

TEST(UserDefaultsChild, SavesUntilKilled) {
    if (!isChildRole("killed")) GTEST_SKIP() << "runs as a child of UserDefaults.ASaveCutShortByAKillLeavesNothingBehind";
    auto defaults = UserDefaults::standard();
    for (int n = 0; n < 100000; ++n) {
        defaults->setObjectForKey(std::string(4 * 1024 * 1024, static_cast<char>('a' + n % 26)), "large");
        defaults->synchronize();
    }
}

TEST(UserDefaults, ASaveCutShortByAKillLeavesNothingBehind) {
    // A process killed while its temporary file is being written.
    for (int attempt = 0; attempt < 5 && leftoverTemporaries().empty(); ++attempt) {
        auto child = platform::testing::ChildProcess::start("UserDefaultsChild.SavesUntilKilled", "killed");
        ASSERT_TRUE(child.valid());
        EXPECT_TRUE(platform::testing::runMainUntil([] { return !leftoverTemporaries().empty(); }));
        ::kill(child.pid(), SIGKILL);
        child.wait();
    }
    ASSERT_FALSE(leftoverTemporaries().empty());

    // The next launch's first save takes them away; the file is whole.
    auto defaults = UserDefaults::standard();
    ASSERT_TRUE(defaults->setObjectForKey("after the kill", "next"));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(leftoverTemporaries(), std::vector<std::string>{});
    const Value saved = fileContents(defaults->filePath());
    EXPECT_EQ(saved["next"], Value("after the kill"));
    // What the killed process saved before is there whole, if anything.
    if (!saved["large"].isNull()) {
        EXPECT_EQ(saved["large"].stringValue().size(), 4u * 1024 * 1024);
    }
}

// ---- a damaged file ----

TEST(UserDefaults, ACorruptFileIsMovedAsideAndTheAppStartsEmpty) {
    const std::string path = AppContainer::preferencesDirectory() + "/test_platform_foundation.plist";
    ASSERT_TRUE(FileManager::defaultManager()->writeData(std::string_view("<plist><dict><key>x</key>garbage"), path,
                                                         false));
    ::testing::internal::CaptureStderr();
    auto defaults = UserDefaults::standard();
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("warning: UserDefaults"), std::string::npos) << logged;
    EXPECT_NE(logged.find(path + ".corrupt"), std::string::npos) << logged;
    auto aside = FileManager::defaultManager()->contentsAtPath(path + ".corrupt");
    ASSERT_TRUE(aside);
    EXPECT_EQ(std::string(aside->begin(), aside->end()), "<plist><dict><key>x</key>garbage");

    ASSERT_TRUE(defaults->setObjectForKey(1, "fresh"));
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(fileContents(path), Value(Dictionary{{"fresh", 1}}));
}

TEST(UserDefaults, AFileThatIsNotADictionaryCountsAsCorrupt) {
    const std::string path = AppContainer::preferencesDirectory() + "/test_platform_foundation.plist";
    ASSERT_TRUE(FileManager::defaultManager()->writeData(*plistWrite(Array{1, 2}), path, true));
    ::testing::internal::CaptureStderr();
    auto defaults = UserDefaults::standard();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(path + ".corrupt"));
}

// A file where the Preferences folder belongs: nothing could ever be saved
// again, so it is moved aside like a damaged defaults file.
TEST(UserDefaults, AFileInThePlaceOfThePreferencesFolderIsMovedAside) {
    const std::string directory = AppContainer::preferencesDirectory();
    std::filesystem::remove_all(directory);
    ASSERT_TRUE(FileManager::defaultManager()->writeData(std::string_view("not a folder"), directory, false));
    ::testing::internal::CaptureStderr();
    auto defaults = UserDefaults::standard();
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_NE(logged.find(directory + ".corrupt"), std::string::npos) << logged;

    ASSERT_TRUE(defaults->setObjectForKey(1, "fresh"));
    Error error;
    EXPECT_TRUE(defaults->synchronize(&error)) << error.localizedDescription();
    EXPECT_EQ(fileContents(defaults->filePath()), Value(Dictionary{{"fresh", 1}}));
}
