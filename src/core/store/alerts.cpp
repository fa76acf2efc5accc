#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/figures/figure_text.h"
#include "core/store/store.h"

// Threshold alerts. Each posted alert leaves its key in `alerted_`, which is
// also the notification's identifier:
//   window:            "w" + level + window start   e.g. "w0.71733900400.0"
//   week with a reset: "k" + level + week start     e.g. "k0.91733727600.0"
//   rolling week:      "k" + level + "rolling"      e.g. "k0.7rolling"
// A period's start is part of its key, so a new window or week re-arms every
// level. Posted keys are also kept in the state folder until their period
// ends (AlertMemory), so a restart within the same window or week does not
// post them again. The rolling week has no fixed start (it ends at every check), so its
// key carries none; instead a level is re-armed once a check finds the week's
// fraction below it again.

namespace zarnivel {

namespace {

// The shortest decimal that reads back as `value`, in positional notation
// (never an exponent), with ".0" after a whole number: 0.7 gives "0.7", 1 gives
// "1.0", 1733900400 gives "1733900400.0" and 1e21 gives
// "1000000000000000000000.0". Independent of the process locale.
std::string keyNumber(double value) {
  // The longest positional form of a double (a subnormal) is under 800 chars.
  char buffer[800];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "nan";
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Joins the parts into one string. (Chains of operator+ on temporaries trip a
// false -Wrestrict in g++ 12 at -O3.)
std::string join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts)
    text += part;
  return text;
}

// A budget the fractions can be taken against. A zero budget (calibrated while
// the period cost nothing), a negative or a NaN one posts nothing.
std::optional<double> usableBudget(const std::optional<double>& budget) {
  if (budget && *budget > 0) return budget;
  return std::nullopt;
}

}  // namespace

void Store::checkAlerts() {
  // Copied: posting may hand control to code that changes the settings.
  const Settings settings = settings_;
  const std::optional<double> windowBudget = usableBudget(settings.windowBudget);
  const std::optional<double> weeklyBudget = usableBudget(settings.weeklyBudget);
  if (!windowBudget && !weeklyBudget) return;
  const Instant now = env_.clock.now();
  if (!alertMemoryRead_) {
    alertMemoryRead_ = true;
    for (const std::string& key : alertMemory_.load(now))
      alerted_.insert(key);
  }

  // The periods and their costs are the snapshot's, read once for all levels
  // (copied, as posting may change the store).
  const Figures f = figures();
  const LocalCalendar& calendar = env_.calendar;
  for (const double level : settings.alertLevels) {
    if (windowBudget && f.window) {
      const double fraction = f.windowCost / *windowBudget;
      if (level <= fraction) {
        fire(join({"w", keyNumber(level), keyNumber(f.window->start)}), windowAlertTitle(fraction),
             windowAlertBody(f, calendar), f.window->end);
      }
    }
    if (weeklyBudget) {
      const double fraction = f.weekCost / *weeklyBudget;
      const std::string title = weekAlertTitle(fraction);
      if (!f.weekResetsAt) {
        const std::string key = join({"k", keyNumber(level), "rolling"});
        if (level <= fraction) {
          fire(key, title, weekAlertBody(f, calendar), now + kSecondsPerWeek);
        } else if (alerted_.erase(key) > 0) {
          alertMemory_.forget(key);
        }
      } else if (level <= fraction) {
        fire(join({"k", keyNumber(level), keyNumber(f.weekStart)}), title,
             weekAlertBody(f, calendar), *f.weekResetsAt);
      }
    }
  }
}

void Store::fire(const std::string& key, const std::string& title, const std::string& body,
                 Instant until) {
  // A key is spent once inserted, whether or not the post reaches the user.
  if (!alerted_.insert(key).second) return;
  alertMemory_.remember(key, until, env_.clock.now());
  env_.notifier.post(key, title, body);
}

}  // namespace zarnivel
