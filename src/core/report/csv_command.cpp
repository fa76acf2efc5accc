#include "core/report/csv_command.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "core/platform/atomic_file.h"
#include "core/platform/local_date.h"
#include "core/report/one_shot.h"
#include "core/report/terminal_text.h"

namespace zarnivel::csv_command {

namespace {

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
    if (writeFileAtomically(path, text)) return 0;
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
