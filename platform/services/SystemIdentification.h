#pragma once
// SystemIdentification: the operating system's identification call. The
// machine field is the hardware identifier; it comes from the real uname()
// unless a test sets another.
#include <optional>
#include <string>

namespace platform {

class SystemIdentification {
public:
    // uname()'s machine field ("x86_64" on this host), or the test's value.
    static std::string machine();

    // ---- Device model ----
    // nullopt goes back to the real value.
    static void setMachine(std::optional<std::string> machine);
};

} // namespace platform
