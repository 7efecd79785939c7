// Setting and removing environment variables in tests, on POSIX and on
// Windows (where the C runtime's copy of the environment is what getenv
// reads, so the runtime's own call changes it).
#ifndef QUORVANE_TESTS_SUPPORT_ENVIRONMENT_H_
#define QUORVANE_TESTS_SUPPORT_ENVIRONMENT_H_

#include <stdlib.h>

namespace vok_test {

// Sets `name` to `value`; a null value removes the variable.
inline void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value != nullptr ? value : "");
#else
  value != nullptr ? setenv(name, value, 1) : unsetenv(name);
#endif
}

#ifdef _WIN32
// On Windows the local time zone is the system's setting, which TZ does not
// change (Wine derives it from TZ when a process starts), so a test cannot
// switch zones; there the zone tests run as processes started under chosen
// TZ values (module/platform/clock_test.cc).
inline constexpr const char* kZoneFixedOnWindows =
    "the time zone is the system's setting on Windows, which TZ does not change";
#endif

}  // namespace vok_test

#endif  // QUORVANE_TESTS_SUPPORT_ENVIRONMENT_H_
