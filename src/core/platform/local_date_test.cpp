#include "core/platform/local_date.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/iso_date.h"
#include "support/local_time.h"

namespace zarnivel {
namespace {

using testing::utc;

// Where a typed date begins, in zones from UTC-11 to UTC+14, on days whose
// midnight was skipped, on a day the zone left out and on days of 23 and 25
// hours; and where the day after begins.
TEST(LocalDate, StartOfADateAndOfTheNextDay) {
  struct Case {
    const char* zone;
    const char* date;
    Instant start;
    Instant next;
  } cases[] = {
      {"America/New_York", "2026-11-01", utc(2026, 11, 1, 4), utc(2026, 11, 2, 5)},  // 25 h
      {"Europe/Berlin", "2026-03-29", utc(2026, 3, 28, 23), utc(2026, 3, 29, 22)},   // 23 h
      {"Pacific/Kiritimati", "2026-01-01", utc(2025, 12, 31, 10), utc(2026, 1, 1, 10)},
      {"Pacific/Pago_Pago", "2026-01-01", utc(2026, 1, 1, 11), utc(2026, 1, 2, 11)},
      // Daylight saving time began at midnight: the day begins at 01:00.
      {"America/Sao_Paulo", "2018-11-04", utc(2018, 11, 4, 3), utc(2018, 11, 5, 2)},
      // Samoa skipped December 30, 2011: the day after it is what exists.
      {"Pacific/Apia", "2011-12-30", utc(2011, 12, 30, 10), utc(2011, 12, 31, 10)},
      {"UTC", "2024-02-29", utc(2024, 2, 29), utc(2024, 3, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.date);
    const auto calendar = makeIcuCalendar(c.zone, "en_US");
    const Instant start = startOfLocalDate(*calendar, *parseIsoDate(c.date));
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(startOfNextDay(*calendar, start), c.next);
    EXPECT_EQ(startOfNextDay(*calendar, c.next - 1), c.next);
  }
}

TEST(IsoDate, DaysAndMonthsAsTyped) {
  struct Case {
    const char* text;
    const char* day;    // parseIsoDate as text, "" when none
    const char* month;  // parseIsoMonth's first day, "" when none
  } cases[] = {
      {"2026-03-08", "2026-03-08", ""},
      {"20260308", "2026-03-08", ""},
      {"2024-02-29", "2024-02-29", ""},
      {"2100-02-29", "", ""},
      {"2026-04-31", "", ""},
      {"2026-13-01", "", ""},
      {"2026-3-8", "", ""},
      {"+026-03-08", "", ""},
      {"2026-03", "", "2026-03-01"},
      {"202603", "", "2026-03-01"},
      {"2026-00", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto day = parseIsoDate(c.text);
    const auto month = parseIsoMonth(c.text);
    EXPECT_EQ(day ? isoDateText(*day) : "", c.day);
    EXPECT_EQ(month ? isoDateText(*month) : "", c.month);
  }
}

}  // namespace
}  // namespace zarnivel
