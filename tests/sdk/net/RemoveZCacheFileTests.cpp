// Deleting cache files: only "*.zcache" files directly inside the SDK's cache
// directory, named by a plain file URL, may go; every other request is
// refused with an internal error and leaves the file alone.
#include "CacheTestSupport.h"

#include "platform/foundation/URL.h"
#include "platform/testing/TestEnvironment.h"
#include "sdk/foundation/DVADevice.h"
#include "sdk/net/DVAResourceCache.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace cachetest;

namespace {

// The tests work on the real file system, with the SDK's own cache directory and a second folder,
// outside, under the app container. The outside folder holds the file that must survive and the
// alias link that leads back into the cache directory.
class RemoveZCacheFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs before
        // directory is set.
        ASSERT_TRUE(DVADevice::sharedInstance()->cacheDirectoryURLWithError(nullptr));
        directory = cacheDirectory();
        outside = platform::testing::containerDirectory() + "/outside";
        std::filesystem::create_directories(outside);
    }
    // The app container is the process's: what a test made goes, so that the
    // next test (or this one run again) starts without it.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(outside, ignored);
        // A test that makes a new entry directly in the cache directory must add its name here.
        // remove_all does not follow links, so link.zcache goes without its target.
        for (const char* name : {"abc.zcache", "kept.zcache", "plain.txt", "nested", "folder.zcache", "link.zcache"})
            std::filesystem::remove_all(directory + "/" + name, ignored);
    }
    std::string directory;
    std::string outside;
};

TEST_F(RemoveZCacheFileTest, DeletesCacheFilesInsideTheCacheDirectory) {
    const std::string file = directory + "/abc.zcache";
    writeFile(file, "x");
    platform::Error error;
    EXPECT_TRUE(DVARemoveZCacheFileAtURL(platform::URL::fileURL(file), &error));
    EXPECT_FALSE(fileExists(file));
    // Nothing there: nothing to do.
    EXPECT_TRUE(DVARemoveZCacheFileAtURL(platform::URL::fileURL(file), &error));
    // The same directory reached through a link to it.
    writeFile(file, "x");
    // The path through the alias does not begin with the cache directory's own path, so a plain
    // comparison of path text would wrongly refuse this file.
    std::filesystem::create_directory_symlink(directory, outside + "/alias");
    EXPECT_TRUE(DVARemoveZCacheFileAtURL(platform::URL::fileURL(outside + "/alias/abc.zcache"), &error));
    EXPECT_FALSE(fileExists(file));
}

TEST_F(RemoveZCacheFileTest, RefusesEverythingElseAndKeepsTheFile) {
    const std::string kept = directory + "/kept.zcache";
    const std::string victim = outside + "/victim.zcache";
    const std::string plain = directory + "/plain.txt";
    for (const auto& path : {kept, victim, plain}) writeFile(path, "keep me");
    std::filesystem::create_directories(directory + "/nested");
    writeFile(directory + "/nested/deep.zcache", "keep me");
    std::filesystem::create_directories(directory + "/folder.zcache");
    std::filesystem::create_symlink(victim, directory + "/link.zcache");
    // Kept as text so that a query or fragment can be appended to the URL of a file that could
    // otherwise be deleted.
    const std::string keptURL = platform::URL::fileURL(kept)->absoluteString();

    struct Case {
        std::string name;
        platform::URLPtr url;
        std::string watched;  // must survive
    };
    // The rows aim at shortcuts a check might take. "query naming zcache" ends in zcache as a
    // string although its path ends in plain.txt. The climbing rows go up three levels to reach
    // outside, which fits a cache directory three levels below the container, and %2F hides the
    // slashes until the path is decoded. "bare extension" has no file of its own, so it watches
    // kept.
    const std::vector<Case> cases = {
        {"no URL", nullptr, kept},
        {"web URL", platform::URL::create("https://example.test/kept.zcache"), kept},
        {"query", platform::URL::create(keptURL + "?x=.zcache"), kept},
        {"fragment", platform::URL::create(keptURL + "#zcache"), kept},
        {"query naming zcache", platform::URL::create(platform::URL::fileURL(plain)->absoluteString() + "?zcache"),
         plain},
        {"other extension", platform::URL::fileURL(plain), plain},
        {"outside", platform::URL::fileURL(victim), victim},
        {"climbing out", platform::URL::create(platform::URL::fileURL(directory, true)->absoluteString() +
                                               "../../../outside/victim.zcache"),
         victim},
        {"encoded climb", platform::URL::create(platform::URL::fileURL(directory, true)->absoluteString() +
                                                "..%2F..%2F..%2Foutside%2Fvictim.zcache"),
         victim},
        {"nested", platform::URL::fileURL(directory + "/nested/deep.zcache"), directory + "/nested/deep.zcache"},
        {"link leading out", platform::URL::fileURL(directory + "/link.zcache"), victim},
        {"directory", platform::URL::fileURL(directory + "/folder.zcache"), directory + "/folder.zcache"},
        {"bare extension", platform::URL::fileURL(directory + "/.zcache"), kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh error for each row, so that a domain or code left by the row before cannot
        // satisfy the checks.
        platform::Error error;
        EXPECT_FALSE(DVARemoveZCacheFileAtURL(c.url, &error));
        EXPECT_EQ(error.domain, "com.dovade.ads");
        EXPECT_EQ(error.code, 11);
        EXPECT_FALSE(error.localizedDescription().empty());
        EXPECT_TRUE(fileExists(c.watched));
        EXPECT_FALSE(DVARemoveZCacheFileAtURL(c.url, nullptr));  // no error pointer: still refused
    }
    EXPECT_TRUE(fileExists(directory + "/link.zcache"));
    // Existence alone would not show a victim emptied through the link or a climbing path, so its
    // contents are compared too.
    EXPECT_EQ(fileContents(victim), "keep me");
}

TEST_F(RemoveZCacheFileTest, MessagesNameTheURL) {
    platform::Error error;
    DVARemoveZCacheFileAtURL(nullptr, &error);
    EXPECT_EQ(error.localizedDescription(), "File URL (null) must not be empty and must have file scheme.");
    // This test does not create plain.txt, so the suffix message has to come from the URL alone
    // and not from finding a file.
    auto plain = platform::URL::fileURL(directory + "/plain.txt");
    DVARemoveZCacheFileAtURL(plain, &error);
    EXPECT_EQ(error.localizedDescription(), "File URL " + plain->absoluteString() + " must have suffix zcache");
}

} // namespace
