#include <sstream>

#include "core/store/store.h"

// Placeholder until the export lands.
namespace zarnivel {
void Store::exportCSV(Instant, std::ostream&) const {}
std::string Store::exportCSV(Instant month) const {
  std::ostringstream out;
  exportCSV(month, out);
  return out.str();
}
}  // namespace zarnivel
