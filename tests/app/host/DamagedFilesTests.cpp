// Stored files damaged between two launches (cut short by a full disk or a
// crash, garbled, or left empty): for each file the app and the SDK write
// (the user defaults file, and the keyed archives the SDK keeps in it: the
// server-side configuration and the interstitial cache's saved requests),
// the next launch, a child process, starts, uses the defaults for what it
// cannot read, logs one line that names the file, and leaves the file clean;
// nothing else that was stored is lost.
#include "AppTestSupport.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/formats/DVAInterstitialCache.h"
#include "sdk/foundation/DVAApplication.h"
#include "sdk/foundation/DVAConfiguration.h"
#include "sdk/foundation/DVALogger.h"
#include "sdk/net/DVAPinger.h"
#include "sdk/startup/DVAStartup.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace platform;

namespace {

constexpr const char* kRelaunchRole = "damaged-files-relaunch";
constexpr const char* kRetryGroup = "/dovade/ads/damaged-files";
constexpr const char* kRetryURL = "https://127.0.0.1:9/imp?stored=1";
constexpr const char* kConfigurationKey = "damaged_files_setting";

enum class StoredFile { Defaults, Configuration, InterstitialRequests };
enum class Damage { Truncated, Garbled, Empty };

struct Case {
    const char* name;
    StoredFile file;
    Damage damage;
};

std::string damageName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

Data damaged(Data bytes, Damage damage) {
    switch (damage) {
    case Damage::Truncated: bytes.resize(bytes.size() / 2); break;
    case Damage::Garbled:
        for (std::size_t index = bytes.size() / 3; index < std::min(bytes.size(), bytes.size() / 3 + 24); ++index)
            bytes[index] = static_cast<std::uint8_t>(0xff - bytes[index]);
        break;
    case Damage::Empty: bytes.clear(); break;
    }
    return bytes;
}

Data archiveOf(const Value& root) {
    auto data = KeyedArchiver::archivedDataWithRootObject(root);
    EXPECT_TRUE(data);
    return data.value_or(Data{});
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<Dictionary> readDefaultsFile(const std::string& path) {
    auto value = plistParse(readText(path));
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->asDictionary();
}

void writeBytes(const std::string& path, const Data& bytes) {
    ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(path.substr(0, path.rfind('/')), true, nullptr));
    ASSERT_TRUE(FileManager::defaultManager()->writeData(bytes, path, true, nullptr));
}

// A value stored under `key` that the SDK can read again (or none at all).
bool isClean(const Dictionary& defaults, const char* key) {
    const Value& value = defaults.get(key);
    return value.isNull() || (value.asData() && KeyedUnarchiver::unarchiveObjectWithData(*value.asData()));
}

class DamagedFilesTest : public AppTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DamagedFilesTest, TheNextLaunchStartsLogsTheFileOnceAndLeavesItClean) {
    const Case& test = GetParam();
    // The defaults file of an app that ran before: its use count, a ping
    // waiting for a retry, the saved server-side configuration and the
    // interstitial cache's saved requests (with the cache switched on).
    const std::string path = UserDefaults::standard()->filePath();
    auto configuration = DVAConfiguration::create();
    configuration->setObjectForKeyPriority("kept", kConfigurationKey, kDVAConfigurationServerPriority);
    const Array savedRequests{Array{"unit/interstitial", Dictionary{{"slotname", "unit/interstitial"}}}};
    Dictionary stored{
        {kUseCountKey, 1},
        {kDVARetryGroupKeysKey, Array{kRetryGroup}},
        {kRetryGroup, Dictionary{{kRetryURL, Dictionary{{kDVARetryCountKey, 3}}}}},
        {kDVAApplicationConfigurationDefaultsKey, archiveOf(Value(configuration))},
    };
    if (test.file == StoredFile::InterstitialRequests) {
        stored.set(kDVAInterstitialAdPoolEnabledKey, "true");
        stored.set(kDVAInterstitialRequestsToPreloadKey, archiveOf(Value(savedRequests)));
    }
    std::string named = path;
    if (test.file == StoredFile::Defaults) {
        writeBytes(path, damaged(*plistWrite(Value(stored)), test.damage));
    } else {
        const char* key = test.file == StoredFile::Configuration ? kDVAApplicationConfigurationDefaultsKey
                                                                 : kDVAInterstitialRequestsToPreloadKey;
        stored.set(key, damaged(*stored.get(key).asData(), test.damage));
        writeBytes(path, *plistWrite(Value(stored)));
        named = key;
    }

    const std::string log = platform::testing::containerDirectory() + "/relaunch.log";
    ASSERT_EQ(platform::testing::runChild("DamagedFilesChild.Launches", kRelaunchRole, log), 0) << readText(log);

    // One line about the damage, naming the file (or the value in it).
    std::vector<std::string> lines;
    std::istringstream text(readText(log));
    for (std::string line; std::getline(text, line);)
        if (line.find("cannot be read") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << readText(log);
    EXPECT_NE(lines[0].find(named), std::string::npos) << lines[0];

    // The file is clean again, and holds what the launch stored.
    auto after = readDefaultsFile(path);
    ASSERT_TRUE(after) << readText(path);
    EXPECT_TRUE(isClean(*after, kDVAApplicationConfigurationDefaultsKey));
    EXPECT_TRUE(isClean(*after, kDVAInterstitialRequestsToPreloadKey));
    if (test.file == StoredFile::Defaults) {
        EXPECT_EQ(after->get(kUseCountKey).integerValue(), 1) << "counted from the defaults";
        return;
    }
    // Nothing else of the file is lost.
    EXPECT_EQ(after->get(kUseCountKey).integerValue(), 2);
    EXPECT_TRUE(after->get(kRetryGroup)[kRetryURL].isDictionary()) << "the stored ping";
    if (test.file != StoredFile::Configuration) {
        const Data* archive = after->get(kDVAApplicationConfigurationDefaultsKey).asData();
        ASSERT_TRUE(archive);
        auto kept = KeyedUnarchiver::unarchiveObjectWithData(*archive);
        ASSERT_TRUE(kept && kept->asObjectOf<DVAConfiguration>());
        EXPECT_EQ(kept->asObjectOf<DVAConfiguration>()->objectForKeyedSubscript(kConfigurationKey).stringValue(), "kept");
    }
}

INSTANTIATE_TEST_SUITE_P(
    StoredFiles, DamagedFilesTest,
    ::testing::Values(Case{"DefaultsTruncated", StoredFile::Defaults, Damage::Truncated},
                    Case{"DefaultsGarbled", StoredFile::Defaults, Damage::Garbled},
                    Case{"DefaultsEmpty", StoredFile::Defaults, Damage::Empty},
                    Case{"ConfigurationTruncated", StoredFile::Configuration, Damage::Truncated},
                    Case{"ConfigurationGarbled", StoredFile::Configuration, Damage::Garbled},
                    Case{"ConfigurationEmpty", StoredFile::Configuration, Damage::Empty},
                    Case{"InterstitialRequestsTruncated", StoredFile::InterstitialRequests, Damage::Truncated},
                    Case{"InterstitialRequestsGarbled", StoredFile::InterstitialRequests, Damage::Garbled},
                    Case{"InterstitialRequestsEmpty", StoredFile::InterstitialRequests, Damage::Empty}),
    damageName);

// The next launch: the app starts, the SDK runs its start-up activities, and
// whatever it reads of the stored values has been read (the interstitial
// cache restores its requests on a queue of its own) before the process ends.
class DamagedFilesChild : public AppTest {};

TEST_F(DamagedFilesChild, Launches) {
    if (!platform::testing::isChildRole(kRelaunchRole)) GTEST_SKIP() << "runs as a child of DamagedFilesTest";
    bool started = false;
    DVAStartup::setEarlyActivityObserverForTesting([&](std::string_view activity) {
        if (activity == "will enter foreground") started = true;
    });
    launch();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(platform::testing::runMainUntil([&] { return started; }, 60));
    auto defaults = UserDefaults::standard();
    if (defaults->stringForKey(kDVAInterstitialAdPoolEnabledKey)) {
        DVAInterstitialCache::sharedInstance();
        ASSERT_TRUE(platform::testing::runMainUntil(
            [&] { return isClean(defaults->dictionaryRepresentation(), kDVAInterstitialRequestsToPreloadKey); }, 60));
    }
    DVALogger::sharedInstance()->waitForLogging();
    ASSERT_TRUE(defaults->synchronize());
}

} // namespace
