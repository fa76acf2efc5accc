/*
 * Tests the ICU-backed local calendar that makeIcuCalendar returns, checking it against instants
 * written as text with an explicit UTC offset, so that each expected value names one exact moment
 * whatever zone is under test. Parameterized suites cover the start of a day, hour and month,
 * adding months and the weekly reset instant, across skipped and repeated wall times, half-hour
 * offsets and a whole skipped day. Further tests check the locale- and zone-dependent texts, the
 * default and unknown zones, and non-finite input. Each test builds its own calendar, so no
 * formatter or calendar state is shared between tests.
 */
#include <gtest/gtest.h>
#include <unicode/timezone.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "core/platform/calendar.h"

namespace zarnivel {
namespace {

// "2026-03-08T03:00:00-04:00" (seconds may carry a fraction) as an instant.
Instant at(const std::string& text) {
  // The parse needs all nine fields: "2026-03-08T03:00:00-04:00" gives y=2026, mo=3, d=8, h=3,
  // mi=0, s=0.0, sign='-', oh=4, om=0. Reading seconds with %lf lets "12.75" keep its fraction.
  int y, mo, d, h, mi, oh, om;
  double s;
  char sign;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf%c%d:%d", &y, &mo, &d, &h, &mi, &s, &sign, &oh,
                  &om) != 9) {
    // A nonfatal failure lets the test go on, and the 0 it returns makes the comparison that
    // follows fail as well.
    ADD_FAILURE() << "bad instant text " << text;
    return 0;
  }
  // timegm reads the fields as UTC, so the machine's own zone never enters. tm_sec stays 0 and the
  // seconds are added later as a double, which keeps any fraction.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // For "-04:00" the offset is (4*60+0)*60 = 14400 seconds, negated to -14400. Subtracting it
  // turns local 03:00 into 07:00 UTC.
  double offset = (oh * 60 + om) * 60.0 * (sign == '-' ? -1 : 1);
  return static_cast<double>(timegm(&tm)) + s - offset;
}

// A zone ID with an input instant and the expected one. The name also becomes the generated test's
// name.
struct Case {
  const char* name;
  const char* zone;
  const char* input;
  const char* expected;
};

// Without this operator, gtest would print a failing parameter as raw bytes instead of its name.
std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

class StartOfDay : public ::testing::TestWithParam<Case> {};

TEST_P(StartOfDay, IsTheFirstInstantOfTheLocalDay) {
  const Case& c = GetParam();
  auto calendar = makeIcuCalendar(c.zone, "en_US");
  EXPECT_EQ(calendar->startOfDay(at(c.input)), at(c.expected));
}

// In New York and Berlin the change falls at 02:00, so midnight exists and carries the standard
// offset. In the São Paulo case midnight itself is skipped, so the day starts at 01:00. The Havana
// case repeats midnight, and the day starts at its first occurrence, at -04:00.
INSTANTIATE_TEST_SUITE_P(
    Zones, StartOfDay,
    ::testing::Values(Case{"NewYorkSpringForwardDay", "America/New_York",
                           "2026-03-08T12:00:00-04:00", "2026-03-08T00:00:00-05:00"},
                      Case{"NewYorkFallBackDay", "America/New_York", "2026-11-01T23:59:59-05:00",
                           "2026-11-01T00:00:00-04:00"},
                      Case{"BerlinSpringForwardDay", "Europe/Berlin", "2026-03-29T12:00:00+02:00",
                           "2026-03-29T00:00:00+01:00"},
                      Case{"AtMidnightItself", "Europe/Berlin", "2026-12-15T00:00:00+01:00",
                           "2026-12-15T00:00:00+01:00"},
                      Case{"MidnightSkippedStartsAtOne", "America/Sao_Paulo",
                           "2018-11-04T12:00:00-02:00", "2018-11-04T01:00:00-02:00"},
                      Case{"MidnightRepeatedStartsAtFirst", "America/Havana",
                           "2026-11-01T00:30:00-05:00", "2026-11-01T00:00:00-04:00"},
                      Case{"HalfHourZone", "Australia/Lord_Howe", "2026-10-04T12:00:00+11:00",
                           "2026-10-04T00:00:00+10:30"}),
    [](const auto& info) { return std::string(info.param.name); });

class StartOfHour : public ::testing::TestWithParam<Case> {};

TEST_P(StartOfHour, ZeroesMinutesAndSecondsInLocalTime) {
  const Case& c = GetParam();
  auto calendar = makeIcuCalendar(c.zone, "en_US");
  EXPECT_EQ(calendar->startOfHour(at(c.input)), at(c.expected));
}

// The two New York cases for 01:30 on 2026-11-01 each get back the 01:00 of their own occurrence.
// At Lord Howe, 02:00 falls back to 01:30, so 01:00 occurs only once: the later resolution gives
// 01:00+11:00, which is not after the input, so startOfHour returns it.
INSTANTIATE_TEST_SUITE_P(
    Zones, StartOfHour,
    ::testing::Values(
        Case{"FractionalSeconds", "America/New_York", "2026-12-15T14:37:12.75-05:00",
             "2026-12-15T14:00:00-05:00"},
        Case{"HourAfterTheJumpForward", "America/New_York", "2026-03-08T03:30:00-04:00",
             "2026-03-08T03:00:00-04:00"},
        Case{"FirstOfARepeatedHour", "America/New_York", "2026-11-01T01:30:00-04:00",
             "2026-11-01T01:00:00-04:00"},
        Case{"SecondOfARepeatedHour", "America/New_York", "2026-11-01T01:30:00-05:00",
             "2026-11-01T01:00:00-05:00"},
        Case{"BerlinSecondOfARepeatedHour", "Europe/Berlin", "2026-10-25T02:10:00+01:00",
             "2026-10-25T02:00:00+01:00"},
        Case{"HalfHourOffset", "Asia/Kolkata", "2026-12-15T14:37:00+05:30",
             "2026-12-15T14:00:00+05:30"},
        // Lord Howe jumps 02:00 -> 02:30: the hour begins where the clock resumes.
        Case{"HalfHourJumpForward", "Australia/Lord_Howe", "2026-10-04T02:45:00+11:00",
             "2026-10-04T02:30:00+11:00"},
        // ... and falls back 02:00 -> 01:30: the hour began once, at 01:00 daylight time.
        Case{"HalfHourFallBack", "Australia/Lord_Howe", "2026-04-05T01:45:00+10:30",
             "2026-04-05T01:00:00+11:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The wall time is read in the calendar's zone, and the first of the month is resolved with its
// own offset.
TEST(StartOfMonth, IsLocalMidnightOfTheFirst) {
  auto newYork = makeIcuCalendar("America/New_York", "en_US");
  EXPECT_EQ(newYork->startOfMonth(at("2026-12-31T23:59:59-05:00")),
            at("2026-12-01T00:00:00-05:00"));
  // The month began in daylight time although the instant is in standard time.
  EXPECT_EQ(newYork->startOfMonth(at("2026-11-15T12:00:00-05:00")),
            at("2026-11-01T00:00:00-04:00"));
  // 2026-01-01 04:30 UTC is still December 31 in New York.
  EXPECT_EQ(newYork->startOfMonth(at("2026-01-01T04:30:00+00:00")),
            at("2025-12-01T00:00:00-05:00"));
}

struct MonthCase {
  const char* name;
  const char* input;
  int months;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const MonthCase& c) {
  return out << c.name;
}

// Day and clock time are kept. The day is pinned to the month's length, and the UTC offset may
// differ on either side of a change.
class AddMonths : public ::testing::TestWithParam<MonthCase> {};

TEST_P(AddMonths, MovesByCalendarMonthsKeepingTheClock) {
  const MonthCase& c = GetParam();
  auto calendar = makeIcuCalendar("America/New_York", "en_US");
  EXPECT_EQ(calendar->addMonths(at(c.input), c.months), at(c.expected));
}

// ManyMonthsBack: -13 months from 2026-12-01 lands on 2025-11-01, which still falls in daylight
// time, hence -04:00. Zero checks that adding nothing returns the same instant.
INSTANTIATE_TEST_SUITE_P(
    NewYork, AddMonths,
    ::testing::Values(
        MonthCase{"Jan31PlusOneClampsToFeb28", "2026-01-31T10:00:00-05:00", 1,
                  "2026-02-28T10:00:00-05:00"},
        MonthCase{"LeapYearClampsToFeb29", "2024-01-31T10:00:00-05:00", 1,
                  "2024-02-29T10:00:00-05:00"},
        MonthCase{"BackwardsClamps", "2026-03-31T10:00:00-04:00", -1, "2026-02-28T10:00:00-05:00"},
        MonthCase{"AcrossTheYear", "2026-12-01T00:00:00-05:00", 1, "2027-01-01T00:00:00-05:00"},
        MonthCase{"ManyMonthsBack", "2026-12-01T00:00:00-05:00", -13, "2025-11-01T00:00:00-04:00"},
        MonthCase{"AcrossDaylightSaving", "2026-02-15T10:00:00-05:00", 1,
                  "2026-03-15T10:00:00-04:00"},
        // 02:30 does not exist on 2026-03-08: the first instant after the gap.
        MonthCase{"IntoTheSkippedHour", "2026-02-08T02:30:00-05:00", 1,
                  "2026-03-08T03:00:00-04:00"},
        MonthCase{"Zero", "2026-02-15T10:00:00-05:00", 0, "2026-02-15T10:00:00-05:00"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResetCase {
  const char* name;
  const char* zone;
  const char* before;
  int weekday;
  int hour;
  const char* expected;
};

std::ostream& operator<<(std::ostream& out, const ResetCase& c) {
  return out << c.name;
}

class PreviousWeekdayHour : public ::testing::TestWithParam<ResetCase> {};

// The result must be strictly earlier than `before`. ExactlyAtTheReset therefore gets the previous
// week's reset.
TEST_P(PreviousWeekdayHour, FindsTheLatestResetStrictlyBefore) {
  const ResetCase& c = GetParam();
  auto calendar = makeIcuCalendar(c.zone, "en_US");
  EXPECT_EQ(calendar->previousWeekdayHour(at(c.before), c.weekday, c.hour), at(c.expected));
}

// Weekdays run 1 = Sunday to 7 = Saturday. LaterInTheWeek: Friday is 6, so (6-2+7)%7 = 4 days back
// gives Monday 12-14 09:00, which is earlier and returned on the first step.
// AtTheInstantAfterTheSkippedHour: 02:00 resolves to 03:00, equal to `before`, so it steps a week
// back. SkippedDay: Saturday is 7 and Friday is 6, so (7-6+7)%7 = 1 day back gives Friday 10:00,
// which does not exist, so it resolves to the next valid instant, Saturday's midnight.
INSTANTIATE_TEST_SUITE_P(
    Zones, PreviousWeekdayHour,
    ::testing::Values(
        // 2026-12-14 is a Monday (2).
        ResetCase{"LaterTheSameDay", "America/New_York", "2026-12-14T10:15:00-05:00", 2, 9,
                  "2026-12-14T09:00:00-05:00"},
        ResetCase{"EarlierTheSameDay", "America/New_York", "2026-12-14T08:59:00-05:00", 2, 9,
                  "2026-12-07T09:00:00-05:00"},
        ResetCase{"ExactlyAtTheReset", "America/New_York", "2026-12-14T09:00:00-05:00", 2, 9,
                  "2026-12-07T09:00:00-05:00"},
        ResetCase{"LaterInTheWeek", "America/New_York", "2026-12-18T01:00:00-05:00", 2, 9,
                  "2026-12-14T09:00:00-05:00"},
        ResetCase{"SaturdayLastHour", "America/New_York", "2026-12-13T00:00:00-05:00", 7, 23,
                  "2026-12-12T23:00:00-05:00"},
        ResetCase{"SundayMidnight", "America/New_York", "2026-12-13T00:00:00-05:00", 1, 0,
                  "2026-12-06T00:00:00-05:00"},
        ResetCase{"AcrossTheYear", "America/New_York", "2027-01-02T12:00:00-05:00", 5, 12,
                  "2026-12-31T12:00:00-05:00"},
        // 02:00 does not exist on 2026-03-08 in New York: the clock jumps to 03:00.
        ResetCase{"SkippedHour", "America/New_York", "2026-03-08T12:00:00-04:00", 1, 2,
                  "2026-03-08T03:00:00-04:00"},
        ResetCase{"AtTheInstantAfterTheSkippedHour", "America/New_York",
                  "2026-03-08T03:00:00-04:00", 1, 2, "2026-03-01T02:00:00-05:00"},
        ResetCase{"WeekAfterTheSkippedHour", "America/New_York", "2026-03-15T12:00:00-04:00", 1, 2,
                  "2026-03-15T02:00:00-04:00"},
        // 01:00 occurs twice on 2026-11-01 in New York.
        ResetCase{"RepeatedHourTakesTheFirst", "America/New_York", "2026-11-01T12:00:00-05:00", 1,
                  1, "2026-11-01T01:00:00-04:00"},
        ResetCase{"DuringTheSecondOccurrence", "America/New_York", "2026-11-01T01:30:00-05:00", 1,
                  1, "2026-11-01T01:00:00-04:00"},
        ResetCase{"DuringTheFirstOccurrence", "America/New_York", "2026-11-01T01:30:00-04:00", 1, 1,
                  "2026-11-01T01:00:00-04:00"},
        ResetCase{"JustBeforeTheRepeatedHour", "America/New_York", "2026-11-01T00:59:59-04:00", 1,
                  1, "2026-10-25T01:00:00-04:00"},
        ResetCase{"BerlinSkippedHour", "Europe/Berlin", "2026-03-29T12:00:00+02:00", 1, 2,
                  "2026-03-29T03:00:00+02:00"},
        ResetCase{"BerlinRepeatedHour", "Europe/Berlin", "2026-10-25T12:00:00+01:00", 1, 2,
                  "2026-10-25T02:00:00+02:00"},
        // Lord Howe skips 02:00-02:29 on 2026-10-04.
        ResetCase{"HalfHourSkip", "Australia/Lord_Howe", "2026-10-04T12:00:00+11:00", 1, 2,
                  "2026-10-04T02:30:00+11:00"},
        // Samoa skipped Friday 2011-12-30 entirely: the next instant that exists
        // is Saturday's midnight.
        ResetCase{"SkippedDay", "Pacific/Apia", "2011-12-31T12:00:00+14:00", 6, 10,
                  "2011-12-31T00:00:00+14:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// The range check runs before any calendar lookup. Each out-of-range pair gives nullopt even with
// a valid instant.
TEST(PreviousWeekdayHour, OutOfRangeWeekdayOrHourIsAbsent) {
  auto calendar = makeIcuCalendar("America/New_York", "en_US");
  Instant now = at("2026-12-15T12:00:00-05:00");
  for (auto [weekday, hour] : {std::pair{0, 9}, {8, 9}, {-3, 9}, {2, -1}, {2, 24}}) {
    EXPECT_EQ(calendar->previousWeekdayHour(now, weekday, hour), std::nullopt)
        << weekday << " " << hour;
  }
}

// Walks a whole year hour by hour: the reset found is always before `before`,
// at most a week (and the hour a clock change adds) earlier, and on an hour
// boundary.
TEST(PreviousWeekdayHour, HoldsForEveryHourOfAYear) {
  // Starting at 00:30 and stepping by whole hours keeps `before` off the 02:00 reset itself. The
  // loop runs 365 * 24 = 8760 times, and ASSERT stops at the first bad hour instead of flooding
  // the log.
  auto calendar = makeIcuCalendar("America/New_York", "en_US");
  Instant start = at("2026-01-01T00:30:00-05:00");
  for (Instant before = start; before < start + 365 * kSecondsPerDay; before += kSecondsPerHour) {
    auto reset = calendar->previousWeekdayHour(before, 1, 2);
    ASSERT_TRUE(reset.has_value());
    ASSERT_LT(*reset, before);
    // The extra hour allows for a clock change: a week of wall time that spans a fall-back night
    // lasts 169 real hours.
    ASSERT_LE(before - *reset, kSecondsPerWeek + kSecondsPerHour);
    // The reset is itself the latest reset up to a second after it.
    ASSERT_EQ(calendar->previousWeekdayHour(*reset + 1, 1, 2), reset);
    // A reset always falls on the start of its own hour, including one moved forward out of a
    // skipped hour.
    ASSERT_EQ(calendar->startOfHour(*reset), *reset);
  }
}

// Each text field is the expected output of one formatter method for the case's zone, locale and
// instant.
struct TextCase {
  const char* name;
  const char* zone;
  const char* locale;
  const char* instant;
  const char* day;
  const char* shortTime;
  const char* abbreviated;
  const char* monthAndYear;
  const char* clock24;
};

std::ostream& operator<<(std::ostream& out, const TextCase& c) {
  return out << c.name;
}

class Texts : public ::testing::TestWithParam<TextCase> {};

// The first call to each method builds its formatter lazily and copies the calendar's zone into
// it. Both the built formatter and that copy are exercised here.
TEST_P(Texts, FollowTheLocale) {
  const TextCase& c = GetParam();
  auto calendar = makeIcuCalendar(c.zone, c.locale);
  Instant t = at(c.instant);
  EXPECT_EQ(calendar->dayText(t), c.day);
  EXPECT_EQ(calendar->shortTime(t), c.shortTime);
  EXPECT_EQ(calendar->abbreviatedDateTime(t), c.abbreviated);
  EXPECT_EQ(calendar->monthAndYear(t), c.monthAndYear);
  EXPECT_EQ(calendar->clockTime24(t), c.clock24);
}

// ICU's English data puts U+202F NARROW NO-BREAK SPACE before AM/PM; the
// texts keep the locale's own form.
#define NNBSP "\u202F"

// In ZoneDecidesTheDay, 23:30 at -05:00 is 04:30 UTC, which is 05:30 in Berlin at +01:00. Day,
// month and both clocks therefore move to December 1.
INSTANTIATE_TEST_SUITE_P(
    Locales, Texts,
    ::testing::Values(TextCase{"EnglishUS", "America/New_York", "en_US",
                               "2026-12-15T16:00:00-05:00", "2026-12-15", "4:00" NNBSP "PM",
                               "Dec 15, 2026, 4:00" NNBSP "PM", "December 2026", "16:00"},
                      TextCase{"German", "Europe/Berlin", "de_DE", "2026-12-15T16:00:00+01:00",
                               "2026-12-15", "16:00", "15.12.2026, 16:00", "Dezember 2026",
                               "16:00"},
                      // The same instant is already the next day and month in Berlin.
                      TextCase{"ZoneDecidesTheDay", "Europe/Berlin", "en_US",
                               "2026-11-30T23:30:00-05:00", "2026-12-01", "5:30" NNBSP "AM",
                               "Dec 1, 2026, 5:30" NNBSP "AM", "December 2026", "05:30"}),
    [](const auto& info) { return std::string(info.param.name); });

// dayText prints the extended year, month and day itself with snprintf, so the locale's digits
// never appear. The constructor sets the calendar keyword to gregorian, so Thai monthAndYear shows
// 2026 as well.
TEST(Texts, DayTextUsesAsciiDigitsAndGregorianYears) {
  Instant t = at("2026-12-15T16:00:00+00:00");
  // Arabic (Egypt) writes native digits, Thai counts years in the Buddhist era.
  for (const char* locale : {"ar_EG", "th_TH", "fa_IR"}) {
    auto calendar = makeIcuCalendar("UTC", locale);
    EXPECT_EQ(calendar->dayText(t), "2026-12-15") << locale;
  }
  auto thai = makeIcuCalendar("UTC", "th_TH");
  EXPECT_NE(thai->monthAndYear(t).find("2026"), std::string::npos) << thai->monthAndYear(t);
}

// The same instant is already April 1, 05:30 in Berlin, which is why the German text shows 04.
// Each locale's skeleton pattern decides the order and the separator.
TEST(Texts, NumericMonthAndYearHasATwoDigitMonthInTheLocalesOrder) {
  const Instant t = at("2025-03-31T23:30:00-04:00");
  EXPECT_EQ(makeIcuCalendar("America/New_York", "en_US")->numericMonthAndYear(t), "03/2025");
  EXPECT_EQ(makeIcuCalendar("Europe/Berlin", "de_DE")->numericMonthAndYear(t), "04.2025");
  EXPECT_EQ(makeIcuCalendar("America/New_York", "ja_JP")->numericMonthAndYear(t), "2025/03");
}

// 23:30 at -05:00 is 04:30 UTC on the 16th, 05:30 in Berlin. The weekday therefore changes from
// Tuesday to Wednesday.
TEST(Texts, FullDateHasTheWeekdayAndTheLocalDay) {
  const Instant t = at("2026-12-15T23:30:00-05:00");  // already the 16th in Berlin
  EXPECT_EQ(makeIcuCalendar("America/New_York", "en_US")->fullDate(t),
            "Tuesday, December 15, 2026");
  EXPECT_EQ(makeIcuCalendar("Europe/Berlin", "de_DE")->fullDate(t), "Mittwoch, 16. Dezember 2026");
}

// Names are indexed directly by 1..7. Values 0 and 8 fail the range check and give an empty
// string.
TEST(Texts, WeekdayNames) {
  auto english = makeIcuCalendar("UTC", "en_US");
  auto german = makeIcuCalendar("UTC", "de_DE");
  EXPECT_EQ(english->weekdayName(1), "Sunday");
  EXPECT_EQ(english->weekdayName(2), "Monday");
  EXPECT_EQ(english->weekdayName(7), "Saturday");
  EXPECT_EQ(german->weekdayName(1), "Sonntag");
  EXPECT_EQ(german->weekdayName(4), "Mittwoch");
  EXPECT_EQ(english->weekdayName(0), "");
  EXPECT_EQ(english->weekdayName(8), "");
}

// The calendar is built while Tokyo is the default, then the saved zone is put back before the
// assertion, so later tests see the original default whatever the outcome.
TEST(Zones, EmptyIdUsesTheProcessDefaultZone) {
  std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo"));
  auto calendar = makeIcuCalendar();
  icu::TimeZone::adoptDefault(saved.release());
  EXPECT_EQ(calendar->startOfDay(at("2026-12-15T12:00:00+09:00")), at("2026-12-15T00:00:00+09:00"));
}

// ICU resolves an unrecognized zone ID to its unknown zone, which has a zero offset. Days
// therefore begin at UTC midnight.
TEST(Zones, UnknownIdBehavesAsUtc) {
  auto calendar = makeIcuCalendar("Not/A_Zone", "en_US");
  EXPECT_EQ(calendar->startOfDay(at("2026-12-15T12:34:00+00:00")), at("2026-12-15T00:00:00+00:00"));
}

// The methods check std::isfinite before touching ICU. NaN becomes nullopt or an empty string,
// never an instant.
TEST(Zones, NonFiniteInstantsGiveNothingUsable) {
  auto calendar = makeIcuCalendar("UTC", "en_US");
  double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(calendar->startOfHour(nan), std::nullopt);
  EXPECT_EQ(calendar->previousWeekdayHour(nan, 1, 0), std::nullopt);
  EXPECT_EQ(calendar->dayText(nan), "");
}

}  // namespace
}  // namespace zarnivel
