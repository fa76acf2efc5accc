#include "core/scan/log_roots.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/scan/log_files.h"

namespace zarnivel {

std::vector<LogRoot> lookForLogRoots(const std::vector<std::string>& roots) {
  std::vector<LogRoot> looked;
  looked.reserve(roots.size());
  for (const std::string& root : roots) {
    // The same test the listing makes: the root opens as a folder.
    const int fd = openLogFile(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    looked.push_back({root, fd >= 0});
  }
  return looked;
}

}  // namespace zarnivel
