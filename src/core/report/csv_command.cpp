#include "core/report/csv_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string_view>

#include "core/platform/atomic_file.h"
#include "core/platform/local_date.h"
#include "core/report/one_shot.h"
#include "core/report/terminal_text.h"

namespace zarnivel::csv_command {

namespace {

// Writes `text` into the file that is at `path`, without replacing it.
bool writeInPlace(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const int reason = written < 0 ? errno : EIO;
      ::close(fd);
      errno = reason;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
  return ::close(fd) == 0;
}

// A regular file (or none yet) is replaced atomically. What is there and is
// neither a regular file nor a folder (/dev/null, /dev/stdout, a named pipe)
// is written to in place: a rename would put a plain file in its stead.
bool writeExport(const std::string& path, std::string_view text) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
    return writeInPlace(path, text);
  return writeFileAtomically(path, text);
}

one_shot::Command writer(std::ostream& out, std::ostream& err, CivilDate month,
                         const std::string& output) {
  return [&out, &err, month, output](Store& store) {
    const LocalCalendar& calendar = store.environment().calendar;
    const Instant start =
        calendar.startOfMonth(startOfLocalDate(calendar, {month.year, month.month, 1}));
    const std::string text = store.exportCSV(start);
    if (output == "-") {
      out << text;
      out.flush();
      return 0;
    }
    const std::string path = output.empty() ? defaultFileName(calendar, start) : output;
    if (writeExport(path, text)) return 0;
    err << "zarnivel: cannot write " << printable(path) << ": " << std::strerror(errno) << '\n';
    return 1;
  };
}

}  // namespace

std::string defaultFileName(const LocalCalendar& calendar, Instant monthStart) {
  std::string name = "AI-usage-" + calendar.numericMonthAndYear(monthStart) + ".csv";
  for (char& c : name)
    if (c == '/') c = '-';
  return name;
}

int run(std::ostream& out, std::ostream& err, StoreEnvironment env, CivilDate month,
        const std::string& output) {
  return one_shot::run(env, err, writer(out, err, month, output));
}

int run(CivilDate month, const std::string& output) {
  return one_shot::run(writer(std::cout, std::cerr, month, output));
}

}  // namespace zarnivel::csv_command
