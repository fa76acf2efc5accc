/*
 * Sets GL environment variables and glibc malloc parameters before the GUI starts, each only when
 * the user has not set it already, and records what must be undone once startup is done. A single
 * GLIBC_TUNABLES scanner serves both the threshold check and the arena check.
 */
#include "ui/tray/start_environment.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarnivel::ui {

namespace {

// Tells an unset variable (nullopt) apart from one that is set but empty.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Whether GLIBC_TUNABLES (name=value pairs joined by ':') sets one of `names`.
bool tunableSet(const std::optional<std::string>& tunables,
                std::initializer_list<std::string_view> names) {
  if (!tunables) return false;
  std::string_view rest = *tunables;
  while (!rest.empty()) {
    const size_t end = rest.find(':');
    const std::string_view pair = rest.substr(0, end);
    // A pair matches only as "name=", so a bare "glibc.malloc.trim_threshold" or
    // "glibc.malloc.trim_threshold_x=1" does not count.
    for (std::string_view name : names)
      if (pair.starts_with(name) && pair.substr(name.size()).starts_with('=')) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

}  // namespace

bool heapThresholdsTuned(const std::optional<std::string>& trimThreshold,
                         const std::optional<std::string>& mmapThreshold,
                         const std::optional<std::string>& tunables) {
  return trimThreshold || mmapThreshold ||
         tunableSet(tunables, {"glibc.malloc.trim_threshold", "glibc.malloc.mmap_threshold"});
}

bool arenaCountTuned(const std::optional<std::string>& arenaMax,
                     const std::optional<std::string>& tunables) {
  return arenaMax || tunableSet(tunables, {"glibc.malloc.arena_max"});
}

StartEnvironment prepareStartEnvironment() {
  StartEnvironment prepared;
  // Only an absent variable is replaced; an empty value counts as the user's choice and is left
  // alone.
  if (!std::getenv("QT_XCB_GL_INTEGRATION")) ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  if (!std::getenv("GDK_GL")) {
    ::setenv("GDK_GL", "disable", 1);
    // Recorded so that finishStartEnvironment removes only what was set here.
    prepared.setGdkGl = true;
  }
#if defined(__GLIBC__)
  if (!heapThresholdsTuned(variable("MALLOC_TRIM_THRESHOLD_"), variable("MALLOC_MMAP_THRESHOLD_"),
                           variable("GLIBC_TUNABLES"))) {
    // Fixed values also stop glibc from raising them by itself.
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    // The two thresholds are set together when neither is tuned, and both are skipped when either
    // one is.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
  }
  // GLIBC_TUNABLES is read again; the environment has not changed since the check above.
  if (!arenaCountTuned(variable("MALLOC_ARENA_MAX"), variable("GLIBC_TUNABLES")))
    mallopt(M_ARENA_MAX, 2);
#endif
  return prepared;
}

void finishStartEnvironment(const StartEnvironment& prepared) {
  if (prepared.setGdkGl) ::unsetenv("GDK_GL");
}

}  // namespace zarnivel::ui
