#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

#include "core/platform/calendar.h"

// The local calendar on ICU. Every computation goes through one Gregorian
// calendar in the chosen zone; formatters are built on first use and share its
// zone. ICU objects are not thread-safe, which matches the contract of one
// thread at a time.

namespace zarnivel {

namespace {

constexpr double kMillisPerSecond = 1000.0;

UDate toUDate(Instant t) {
  return t * kMillisPerSecond;
}
Instant fromUDate(UDate d) {
  return d / kMillisPerSecond;
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// A local date and clock time; day may run outside its month (the lenient
// calendar carries it over), which is how day arithmetic is done here.
struct WallTime {
  int32_t era = 1;
  int32_t year = 1970;
  int32_t month = 0;  // 0 = January
  int32_t day = 1;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

class IcuCalendar final : public LocalCalendar {
 public:
  IcuCalendar(std::unique_ptr<icu::TimeZone> zone, const icu::Locale& locale) : locale_(locale) {
    UErrorCode status = U_ZERO_ERROR;
    // Gregorian patterns and names whatever calendar the locale prefers.
    locale_.setKeywordValue("calendar", "gregorian", status);
    status = U_ZERO_ERROR;
    calendar_ = std::make_unique<icu::GregorianCalendar>(zone.release(), locale_, status);
    if (U_FAILURE(status)) {
      calendar_.reset();
      return;
    }
    calendar_->setLenient(true);
    calendar_->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
  }

  Instant startOfDay(Instant t) const override {
    auto wall = wallTime(t);
    if (!wall) return t;
    wall->hour = wall->minute = wall->second = wall->millisecond = 0;
    // A midnight that occurs twice begins the day at its first occurrence.
    return resolve(*wall, UCAL_WALLTIME_FIRST).value_or(t);
  }

  std::optional<Instant> startOfHour(Instant t) const override {
    auto wall = wallTime(t);
    if (!wall) return std::nullopt;
    wall->minute = wall->second = wall->millisecond = 0;
    // In an hour that occurs twice, t lies in the later occurrence when that one
    // has already begun at t.
    auto later = resolve(*wall, UCAL_WALLTIME_LAST);
    if (later && *later <= t) return later;
    return resolve(*wall, UCAL_WALLTIME_FIRST);
  }

  Instant startOfMonth(Instant t) const override {
    auto wall = wallTime(t);
    if (!wall) return t;
    wall->day = 1;
    wall->hour = wall->minute = wall->second = wall->millisecond = 0;
    return resolve(*wall, UCAL_WALLTIME_FIRST).value_or(t);
  }

  Instant addMonths(Instant t, int months) const override {
    if (!calendar_ || !std::isfinite(t)) return t;
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    calendar_->setTime(toUDate(t), status);
    calendar_->add(UCAL_MONTH, months, status);  // pins the day to the month's length
    UDate moved = calendar_->getTime(status);
    return U_SUCCESS(status) ? fromUDate(moved) : t;
  }

  std::optional<Instant> previousWeekdayHour(Instant before, int weekday, int hour) const override {
    if (weekday < 1 || weekday > 7 || hour < 0 || hour > 23) return std::nullopt;
    auto wall = wallTime(before);
    auto today = weekdayOf(before);
    if (!wall || !today) return std::nullopt;
    wall->day -= (*today - weekday + 7) % 7;
    wall->hour = hour;
    wall->minute = wall->second = wall->millisecond = 0;
    // The candidate on this week's reset day may still lie ahead (later today);
    // one week back then. A third step covers zones whose day lengths stray far.
    for (int step = 0; step < 3; ++step) {
      auto candidate = resolve(*wall, UCAL_WALLTIME_FIRST);
      if (!candidate) return std::nullopt;
      if (*candidate < before) return candidate;
      wall->day -= 7;
    }
    return std::nullopt;
  }

  std::string dayText(Instant t) const override {
    if (!calendar_ || !std::isfinite(t)) return {};
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(t), status);
    int32_t year = calendar_->get(UCAL_EXTENDED_YEAR, status);
    int32_t month = calendar_->get(UCAL_MONTH, status) + 1;
    int32_t day = calendar_->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return {};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day));
    return buffer;
  }

  std::string clockTime24(Instant t) const override {
    if (!calendar_ || !std::isfinite(t)) return {};
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(t), status);
    int32_t hour = calendar_->get(UCAL_HOUR_OF_DAY, status);
    int32_t minute = calendar_->get(UCAL_MINUTE, status);
    if (U_FAILURE(status)) return {};
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(hour),
                  static_cast<int>(minute));
    return buffer;
  }

  std::string shortTime(Instant t) const override {
    return format(shortTime_, t, [this] {
      return std::unique_ptr<icu::DateFormat>(
          icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale_));
    });
  }

  std::string abbreviatedDateTime(Instant t) const override {
    return format(abbreviatedDateTime_, t, [this] {
      return std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
          icu::DateFormat::kMedium, icu::DateFormat::kShort, locale_));
    });
  }

  std::string weekdayName(int weekday) const override {
    if (weekday < 1 || weekday > 7) return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale_, status);
    if (U_FAILURE(status)) return {};
    int32_t count = 0;
    const icu::UnicodeString* names =
        symbols.getWeekdays(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    // The array is indexed by UCAL_SUNDAY (1) … UCAL_SATURDAY (7).
    if (!names || weekday >= count) return {};
    return toUtf8(names[weekday]);
  }

  std::string monthAndYear(Instant t) const override {
    return format(monthAndYear_, t, [this] { return fromSkeleton("yMMMM"); });
  }

  std::string fullDate(Instant t) const override {
    return format(fullDate_, t, [this] { return fromSkeleton("yMMMMEEEEd"); });
  }

  std::string numericMonthAndYear(Instant t) const override {
    return format(numericMonthAndYear_, t, [this] { return fromSkeleton("yMM"); });
  }

 private:
  std::optional<WallTime> wallTime(Instant t) const {
    if (!calendar_ || !std::isfinite(t)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(t), status);
    WallTime wall;
    wall.era = calendar_->get(UCAL_ERA, status);
    wall.year = calendar_->get(UCAL_YEAR, status);
    wall.month = calendar_->get(UCAL_MONTH, status);
    wall.day = calendar_->get(UCAL_DATE, status);
    wall.hour = calendar_->get(UCAL_HOUR_OF_DAY, status);
    wall.minute = calendar_->get(UCAL_MINUTE, status);
    wall.second = calendar_->get(UCAL_SECOND, status);
    wall.millisecond = calendar_->get(UCAL_MILLISECOND, status);
    if (U_FAILURE(status)) return std::nullopt;
    return wall;
  }

  std::optional<int> weekdayOf(Instant t) const {
    if (!calendar_ || !std::isfinite(t)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar_->setTime(toUDate(t), status);
    int32_t weekday = calendar_->get(UCAL_DAY_OF_WEEK, status);
    if (U_FAILURE(status)) return std::nullopt;
    return weekday;
  }

  // The instant of a local wall time. A skipped wall time gives the first
  // instant that exists after it; a repeated one the occurrence `repeated` names.
  std::optional<Instant> resolve(const WallTime& wall, UCalendarWallTimeOption repeated) const {
    if (!calendar_) return std::nullopt;
    calendar_->clear();
    calendar_->setRepeatedWallTimeOption(repeated);
    calendar_->set(UCAL_ERA, wall.era);
    calendar_->set(UCAL_YEAR, wall.year);
    calendar_->set(UCAL_MONTH, wall.month);
    calendar_->set(UCAL_DATE, wall.day);
    calendar_->set(UCAL_HOUR_OF_DAY, wall.hour);
    calendar_->set(UCAL_MINUTE, wall.minute);
    calendar_->set(UCAL_SECOND, wall.second);
    calendar_->set(UCAL_MILLISECOND, wall.millisecond);
    UErrorCode status = U_ZERO_ERROR;
    UDate time = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return fromUDate(time);
  }

  // A formatter for the locale's best pattern for a date-field skeleton.
  std::unique_ptr<icu::DateFormat> fromSkeleton(const char* skeleton) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale_, status));
    if (U_FAILURE(status)) return nullptr;
    icu::UnicodeString pattern = generator->getBestPattern(skeleton, status);
    if (U_FAILURE(status)) return nullptr;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale_, status);
    if (U_FAILURE(status)) return nullptr;
    return formatter;
  }

  template <typename Make>
  std::string format(std::unique_ptr<icu::DateFormat>& formatter, Instant t, Make make) const {
    if (!calendar_ || !std::isfinite(t)) return {};
    if (!formatter) {
      formatter = make();
      if (!formatter) return {};
      formatter->setCalendar(*calendar_);  // copies the Gregorian calendar and its zone
    }
    icu::UnicodeString text;
    formatter->format(toUDate(t), text);
    return toUtf8(text);
  }

  icu::Locale locale_;
  mutable std::unique_ptr<icu::Calendar> calendar_;
  mutable std::unique_ptr<icu::DateFormat> shortTime_;
  mutable std::unique_ptr<icu::DateFormat> abbreviatedDateTime_;
  mutable std::unique_ptr<icu::DateFormat> monthAndYear_;
  mutable std::unique_ptr<icu::DateFormat> numericMonthAndYear_;
  mutable std::unique_ptr<icu::DateFormat> fullDate_;
};

}  // namespace

std::unique_ptr<LocalCalendar> makeIcuCalendar(const std::string& zoneId,
                                               const std::string& localeId) {
  std::unique_ptr<icu::TimeZone> zone(
      zoneId.empty() ? icu::TimeZone::createDefault()
                     : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneId)));
  icu::Locale locale =
      localeId.empty() ? icu::Locale::getDefault() : icu::Locale::createCanonical(localeId.c_str());
  return std::make_unique<IcuCalendar>(std::move(zone), locale);
}

}  // namespace zarnivel
