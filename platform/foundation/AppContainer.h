#pragma once
// AppContainer: the app's own directory tree (Documents, Library/Caches,
// Library/Preferences, tmp). Its root is $KESTRANE_CONTAINER when set (the
// test main gives every test process a fresh one), else the root set with
// setRootDirectory, else $XDG_DATA_HOME/kestrane (~/.local/share/kestrane).
// The directory getters create their directory on first use.
#include "platform/foundation/Error.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// File error codes with the platform's values.
inline constexpr int kFileNoSuchFileError = 4;
inline constexpr int kFileReadUnknownError = 256;
inline constexpr int kFileReadNoPermissionError = 257;
inline constexpr int kFileReadInvalidFileNameError = 258;
inline constexpr int kFileReadCorruptFileError = 259;
inline constexpr int kFileReadNoSuchFileError = 260;
inline constexpr int kFileWriteUnknownError = 512;
inline constexpr int kFileWriteNoPermissionError = 513;
inline constexpr int kFileWriteInvalidFileNameError = 514;
inline constexpr int kFileWriteFileExistsError = 516;
inline constexpr int kFileWriteOutOfSpaceError = 640;
inline constexpr int kFileWriteVolumeReadOnlyError = 642;
// User-info key naming the file an error is about.
inline constexpr const char* kFilePathErrorKey = "NSFilePath";

class AppContainer {
public:
    // The container's root directory (not created by this call).
    static std::string rootDirectory();
    // Chooses the root when $KESTRANE_CONTAINER is not set; "" restores the default.
    static void setRootDirectory(std::string path);

    static std::string documentsDirectory();
    static std::string libraryDirectory();
    static std::string cachesDirectory();       // Library/Caches
    static std::string preferencesDirectory();  // Library/Preferences
    static std::string temporaryDirectory();    // tmp

    // The machine's temporary directory, outside the container, for files that
    // other programs and libraries read: $TMPDIR when it names a directory,
    // else /tmp (a $TMPDIR that names none is no reason to fail).
    static std::string systemTemporaryDirectory();

    // `directory` + "/" + `name` for a single path component. Names that are
    // empty, ".", "..", or contain "/", ".." or a NUL are refused: nullopt
    // and an invalid-file-name error.
    static std::optional<std::string> pathForName(const std::string& directory, std::string_view name,
                                                  Error* error = nullptr);
    // True when `name` is a single, safe path component.
    static bool isSafeName(std::string_view name);
};

} // namespace platform
