/*
 * Words the line shown when there are no records: each log root's path gets "~" for the home
 * folder, and the roots found, or all roots when none was found, are joined in order into one
 * sentence.
 */
#include "core/report/empty_state.h"

#include "core/store/store.h"

namespace zarnivel {
namespace {

// `path` with "~" for `home` when it lies inside it.
std::string shortened(const std::string& path, std::string home) {
  // Trailing slashes go, so "/home/me/" matches as "/home/me"; a home of "/" keeps every path
  // whole.
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  // The "/" check keeps "/home/meg" from passing as inside "/home/me".
  if (path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
      path[home.size()] == '/')
    return "~" + path.substr(home.size());
  return path;
}

std::string joined(const std::vector<std::string>& folders) {
  std::string text;
  for (size_t i = 0; i < folders.size(); ++i) {
    // Three folders give "A, B or C".
    if (i > 0) text += i + 1 == folders.size() ? " or " : ", ";
    text += folders[i];
  }
  return text;
}

}  // namespace

std::string emptyStateLine(const std::vector<LogRoot>& roots, const std::string& home) {
  std::vector<std::string> all;
  std::vector<std::string> found;
  for (const LogRoot& root : roots) {
    all.push_back(shortened(root.path, home));
    if (root.found) found.push_back(all.back());
  }
  if (all.empty()) return "No Claude Code logs found.";
  if (found.empty()) return "No Claude Code logs found in " + joined(all) + ".";
  return "No billed Claude Code messages found in " + joined(found) + ".";
}

std::string emptyStateLine(const Store& store) {
  if (!store.records().empty()) return {};
  return emptyStateLine(lookForLogRoots(store.scanner().roots()), store.environment().paths.home);
}

}  // namespace zarnivel
