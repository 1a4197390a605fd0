/*
 * Checks the container's directories, the file manager and file handles against the real file
 * system. Paths lie in the test container, apart from a few outside it that provoke errors. Many
 * steps build on files left by earlier ones, so their order within a test matters. Failures are
 * checked by error code, because callers tell a missing file, an existing target and a full disk
 * apart that way. The temporary directory test runs child processes to try different environments.
 */
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileManager.h"
#include "platform/testing/TestEnvironment.h"

#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <gtest/gtest.h>

using namespace platform;

namespace {

// Gives missing contents a text of their own, so that an absent file does not look like an empty
// one.
std::string dataString(const std::optional<Data>& data) {
    return data ? std::string(data->begin(), data->end()) : std::string("<none>");
}

} // namespace

TEST(AppContainer, DirectoriesLiveInTheTestContainer) {
    const std::string root = platform::testing::containerDirectory();
    EXPECT_EQ(AppContainer::rootDirectory(), root);
    auto fm = FileManager::defaultManager();
    const std::pair<std::string, std::string> dirs[] = {
        {AppContainer::documentsDirectory(), root + "/Documents"},
        {AppContainer::libraryDirectory(), root + "/Library"},
        {AppContainer::cachesDirectory(), root + "/Library/Caches"},
        {AppContainer::preferencesDirectory(), root + "/Library/Preferences"},
        {AppContainer::temporaryDirectory(), root + "/tmp"},
    };
    for (auto& [got, expected] : dirs) {
        EXPECT_EQ(got, expected);
        bool isDirectory = false;
        // The flag is filled in by the call, and && guarantees that it is read afterwards. The
        // test creates none of these directories itself.
        EXPECT_TRUE(fm->fileExistsAtPath(got, &isDirectory) && isDirectory) << got;
    }
}

// The machine's temporary directory as a child process with the given
// TMPDIR sees it: a TMPDIR that names no directory gives /tmp, not a failure.
constexpr const char* kTemporaryDirectoryRole = "tmpdir";
// Carries the expected path from the parent test to its child.
constexpr const char* kExpectedTemporaryDirectoryVariable = "KESTRANE_TEST_EXPECTED_TMPDIR";

// The child half of the next test. In an ordinary run the role is not set, so it skips itself.
TEST(SystemTemporaryDirectoryChild, IsTheExpectedOne) {
    if (!platform::testing::isChildRole(kTemporaryDirectoryRole)) GTEST_SKIP() << "runs as a child of SystemTemporaryDirectory";
    const char* expected = std::getenv(kExpectedTemporaryDirectoryVariable);
    ASSERT_TRUE(expected);
    EXPECT_EQ(AppContainer::systemTemporaryDirectory(), expected);
}

TEST(SystemTemporaryDirectory, FollowsTMPDIROnlyWhenItNamesADirectory) {
    const std::string folder = AppContainer::temporaryDirectory();
    const std::string file = folder + "/not-a-folder";
    ASSERT_TRUE(FileManager::defaultManager()->writeData(std::string_view("x"), file, false));
    // One row each for a real directory, a path that does not exist, a plain file and an empty
    // value; only the first may be used.
    const std::pair<std::string, std::string> rows[] = {
        {folder, folder}, {"/nonexistent-kestrane-folder", "/tmp"}, {file, "/tmp"}, {"", "/tmp"}};
    for (const auto& [tmpdir, expected] : rows) {
        // A fresh process gets each TMPDIR in its starting environment, so this process keeps its
        // own value.
        auto child = platform::testing::ChildProcess::start(
            "SystemTemporaryDirectoryChild.IsTheExpectedOne", kTemporaryDirectoryRole, {},
            {"TMPDIR=" + tmpdir, std::string(kExpectedTemporaryDirectoryVariable) + "=" + expected});
        ASSERT_TRUE(child.valid());
        const int status = child.wait();
        // A child ended by a signal has no exit status, so WIFEXITED comes first. A failed
        // expectation in the child makes it exit with a value other than zero.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "TMPDIR=" << tmpdir << ", status " << status;
    }
}

TEST(AppContainer, JoiningRefusesUnsafeNames) {
    const std::string dir = AppContainer::cachesDirectory();
    EXPECT_EQ(AppContainer::pathForName(dir, "a.zcache"), dir + "/a.zcache");
    // A slash at the end of the directory is not doubled, and a single leading dot is allowed.
    EXPECT_EQ(AppContainer::pathForName(dir + "/", ".hidden"), dir + "/.hidden");
    // Two dots in a row are refused even inside a name, as in "x..y". The last entry gives its
    // length because a plain literal would end at the zero byte and pass as the good name "a".
    const std::string_view bads[] = {"", ".", "..", "../x", "a/b", "/etc", "x..y", "..hidden", std::string_view("a\0b", 3)};
    for (std::string_view bad : bads) {
        // A new Error for each name, so that a code left by the previous one cannot satisfy the
        // check.
        Error error;
        EXPECT_FALSE(AppContainer::pathForName(dir, bad, &error)) << bad;
        EXPECT_EQ(error.code, kFileWriteInvalidFileNameError) << bad;
    }
}

TEST(FileManager, CreateDirectoriesAttributesContentsAndRemove) {
    auto fm = FileManager::defaultManager();
    const std::string base = AppContainer::cachesDirectory() + "/ZiZad";
    Error error;
    ASSERT_TRUE(fm->createDirectoryAtPath(base + "/a/b", true, &error)) << error.description();
    EXPECT_TRUE(fm->createDirectoryAtPath(base + "/a/b", true));   // existing: fine with intermediates
    // Without intermediates the call must create the directory itself, so an existing one is an
    // error, and below a missing parent is one too.
    EXPECT_FALSE(fm->createDirectoryAtPath(base + "/a/b", false, &error));
    EXPECT_EQ(error.code, kFileWriteFileExistsError);
    EXPECT_FALSE(fm->createDirectoryAtPath(base + "/missing/c", false, &error));
    EXPECT_EQ(error.code, kFileNoSuchFileError);

    // time() drops the fraction of a second, and the two seconds of slack keep coarse file times
    // from failing the comparisons.
    const double before = static_cast<double>(std::time(nullptr)) - 2;
    ASSERT_TRUE(fm->writeData(std::string_view("hello"), base + "/a/file.txt", false));
    ASSERT_TRUE(fm->writeData(std::string_view("x"), base + "/z.txt", true));
    auto attributes = fm->attributesOfItemAtPath(base + "/a/file.txt", &error);
    ASSERT_TRUE(attributes) << error.description();
    EXPECT_EQ(attributes->type, FileAttributes::Type::Regular);
    EXPECT_EQ(attributes->fileSize, 5u);
    EXPECT_GE(attributes->modificationDate.secondsSince1970, before);
    EXPECT_GE(attributes->creationDate.secondsSince1970, before);
    EXPECT_LE(attributes->creationDate, attributes->modificationDate);
    EXPECT_EQ(fm->attributesOfItemAtPath(base + "/a", &error)->type, FileAttributes::Type::Directory);
    EXPECT_FALSE(fm->attributesOfItemAtPath(base + "/nope", &error));
    // Reading something absent gives the read variant of the code; removing or moving it gives
    // kFileNoSuchFileError, as further down.
    EXPECT_EQ(error.code, kFileReadNoSuchFileError);

    // Names of direct children only, without the path: a/file.txt does not show up. The comparison
    // also depends on the order.
    EXPECT_EQ(fm->contentsOfDirectoryAtPath(base), (std::vector<std::string>{"a", "z.txt"}));
    EXPECT_FALSE(fm->contentsOfDirectoryAtPath(base + "/nope", &error));
    EXPECT_EQ(error.code, kFileReadNoSuchFileError);

    // Starts as true, so the check below fails if the call leaves it untouched.
    bool isDirectory = true;
    EXPECT_TRUE(fm->fileExistsAtPath(base + "/z.txt", &isDirectory));
    EXPECT_FALSE(isDirectory);
    EXPECT_TRUE(fm->isDeletableFileAtPath(base + "/z.txt"));
    EXPECT_FALSE(fm->isDeletableFileAtPath(base + "/nope"));

    ASSERT_TRUE(fm->removeItemAtPath(base + "/a", &error)) << error.description();  // recursive
    EXPECT_FALSE(fm->fileExistsAtPath(base + "/a"));
    EXPECT_FALSE(fm->removeItemAtPath(base + "/a", &error));
    EXPECT_EQ(error.code, kFileNoSuchFileError);
}

TEST(FileManager, MoveRefusesToReplaceAndReportsMissingSource) {
    auto fm = FileManager::defaultManager();
    const std::string dir = AppContainer::documentsDirectory();
    ASSERT_TRUE(fm->writeData(std::string_view("one"), dir + "/one", true));
    ASSERT_TRUE(fm->writeData(std::string_view("two"), dir + "/two", true));
    Error error;
    // POSIX rename() would silently replace an existing target, so a move must guard against that
    // itself. The next check shows that the target kept its contents.
    EXPECT_FALSE(fm->moveItemAtPath(dir + "/one", dir + "/two", &error));
    EXPECT_EQ(error.code, kFileWriteFileExistsError);
    EXPECT_EQ(dataString(fm->contentsAtPath(dir + "/two")), "two");
    ASSERT_TRUE(fm->moveItemAtPath(dir + "/one", dir + "/three", &error)) << error.description();
    EXPECT_EQ(dataString(fm->contentsAtPath(dir + "/three")), "one");
    EXPECT_FALSE(fm->fileExistsAtPath(dir + "/one"));
    // The earlier move took the source away.
    EXPECT_FALSE(fm->moveItemAtPath(dir + "/one", dir + "/four", &error));
    EXPECT_EQ(error.code, kFileNoSuchFileError);
}

TEST(FileManager, AtomicWriteReplacesWholeAndLeavesNoTemporaries) {
    auto fm = FileManager::defaultManager();
    const std::string dir = AppContainer::documentsDirectory() + "/atomic";
    ASSERT_TRUE(fm->createDirectoryAtPath(dir, true));
    const std::string path = dir + "/f.plist";
    ASSERT_TRUE(fm->writeData(std::string_view("first version"), path, true));
    ASSERT_TRUE(fm->writeData(std::string_view(""), path, true));  // empty file, replacing
    EXPECT_EQ(dataString(fm->contentsAtPath(path)), "");
    // An exact match of the listing also shows that no helper file stays beside the target.
    EXPECT_EQ(fm->contentsOfDirectoryAtPath(dir), std::vector<std::string>{"f.plist"});
    Error error;
    // An atomic write does not create missing parent directories.
    EXPECT_FALSE(fm->writeData(std::string_view("x"), dir + "/no/such/dir/f", true, &error));
    EXPECT_EQ(error.code, kFileNoSuchFileError);
    EXPECT_FALSE(fm->contentsAtPath(dir + "/absent", &error));
    EXPECT_EQ(error.code, kFileReadNoSuchFileError);
}

TEST(FileHandle, AppendsAtTheEndAndTracksOffsets) {
    auto fm = FileManager::defaultManager();
    const std::string path = AppContainer::cachesDirectory() + "/1234.zcache";
    Error error;
    EXPECT_EQ(FileHandle::forWritingAtPath(path, &error), nullptr);  // the file must exist
    EXPECT_EQ(error.code, kFileReadNoSuchFileError);
    ASSERT_TRUE(fm->writeData(std::string_view("abc"), path, true));
    // Each pass opens the file again at offset 0, so without the seek it would overwrite the
    // start. The ends found are 3, 6 and 6: the empty chunk succeeds and adds nothing.
    for (std::string_view chunk : {"def", "", "gh"}) {
        auto handle = FileHandle::forWritingAtPath(path, &error);
        ASSERT_NE(handle, nullptr) << error.description();
        EXPECT_EQ(handle->offsetInFile(), 0u);
        const auto end = handle->seekToEndOfFile();
        ASSERT_TRUE(handle->writeData(chunk, &error)) << error.description();
        EXPECT_EQ(handle->offsetInFile(), end + chunk.size());
        handle->closeFile();
    }
    EXPECT_EQ(dataString(fm->contentsAtPath(path)), "abcdefgh");

    auto handle = FileHandle::forWritingAtPath(path);
    // Writing in the middle overwrites and does not insert: "abcdefgh" becomes "abXYefgh" with the
    // offset at 4.
    ASSERT_TRUE(handle->seekToFileOffset(2));
    ASSERT_TRUE(handle->writeData(std::string_view("XY")));
    EXPECT_EQ(handle->offsetInFile(), 4u);
    // Cutting at 5 leaves "abXYe" and also moves the offset there.
    ASSERT_TRUE(handle->truncateFileAtOffset(5));
    EXPECT_EQ(handle->offsetInFile(), 5u);
    handle->closeFile();
    EXPECT_EQ(dataString(fm->contentsAtPath(path)), "abXYe");
    EXPECT_FALSE(handle->writeData(std::string_view("late"), &error));  // closed handle
    EXPECT_EQ(error.domain, kCocoaErrorDomain);
}

TEST(FileHandle, WriteErrorsAreReported) {
    // This Linux device opens normally but fails every write with "no space left", which gives a
    // full disk without filling one.
    auto handle = FileHandle::forWritingAtPath("/dev/full");
    ASSERT_NE(handle, nullptr);
    Error error;
    EXPECT_FALSE(handle->writeData(std::string_view("no room"), &error));
    EXPECT_EQ(error.code, kFileWriteOutOfSpaceError);
    // The error names the file, which a caller could not learn from the code alone.
    EXPECT_EQ(error.userInfo.get(kFilePathErrorKey), Value("/dev/full"));
}

TEST(FileManager, FileSystemSizes) {
    auto fm = FileManager::defaultManager();
    auto sizes = fm->attributesOfFileSystemForPath(AppContainer::rootDirectory());
    ASSERT_TRUE(sizes);
    EXPECT_GT(sizes->systemSize, 0u);
    // Sizes differ between machines, so only their relation can be checked.
    EXPECT_LE(sizes->systemFreeSize, sizes->systemSize);
    Error error;
    EXPECT_FALSE(fm->attributesOfFileSystemForPath("/no/such/path", &error));
    EXPECT_EQ(error.code, kFileReadNoSuchFileError);
}
