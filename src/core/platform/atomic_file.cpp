#include "core/platform/atomic_file.h"

// Placeholder until the atomic writer lands.
namespace zarnivel {
bool writeFileAtomically(const std::string&, std::string_view) {
  return false;
}
bool createFolders(const std::string&) {
  return false;
}
}  // namespace zarnivel
