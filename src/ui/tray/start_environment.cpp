#include "ui/tray/start_environment.h"

#include <cstdlib>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zarnivel::ui {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool heapThresholdsTuned(const std::optional<std::string>& trimThreshold,
                         const std::optional<std::string>& mmapThreshold,
                         const std::optional<std::string>& tunables) {
  if (trimThreshold || mmapThreshold) return true;
  if (!tunables) return false;
  // GLIBC_TUNABLES is name=value pairs joined by ':'.
  std::string_view rest = *tunables;
  while (!rest.empty()) {
    const size_t end = rest.find(':');
    const std::string_view pair = rest.substr(0, end);
    for (std::string_view name : {"glibc.malloc.trim_threshold=", "glibc.malloc.mmap_threshold="})
      if (pair.starts_with(name)) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

StartEnvironment prepareStartEnvironment() {
  StartEnvironment prepared;
  if (!std::getenv("QT_XCB_GL_INTEGRATION")) ::setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  if (!std::getenv("GDK_GL")) {
    ::setenv("GDK_GL", "disable", 1);
    prepared.setGdkGl = true;
  }
#if defined(__GLIBC__)
  if (!heapThresholdsTuned(variable("MALLOC_TRIM_THRESHOLD_"), variable("MALLOC_MMAP_THRESHOLD_"),
                           variable("GLIBC_TUNABLES"))) {
    // Fixed values also stop glibc from raising them by itself.
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
  }
#endif
  return prepared;
}

void finishStartEnvironment(const StartEnvironment& prepared) {
  if (prepared.setGdkGl) ::unsetenv("GDK_GL");
}

}  // namespace zarnivel::ui
