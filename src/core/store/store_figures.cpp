/*
 * Builds the store's snapshot of its figures. takeFigures reads the clock once and fills one
 * Figures value from the records, the settings and the official limit readings, so every field
 * describes the same instant. figures() hands that snapshot out until a change marks it stale, the
 * clock goes back, or it reaches kFiguresMaxAge. The window and the week come from official
 * readings when present, and otherwise from the records and settings.
 */
#include <cmath>
#include <optional>
#include <tuple>

#include "core/figures/figure_text.h"
#include "core/store/grouping.h"
#include "core/store/store.h"
#include "core/store/time_figures.h"

// The store's one snapshot of its figures, apart from the rest of the store.
namespace zarnivel {

namespace {

constexpr const char* kWhatIfModel = "claude-sonnet-5-5";
constexpr const char* kWhatIfModelName = "Sonnet 5.5";

// Turns an infinite or NaN value into absence, so a fraction that overflowed shows as missing
// rather than as a number; an absent value stays absent.
std::optional<double> finite(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// cost / budget; absent when the budget is absent, zero or negative.
std::optional<double> fractionOf(double cost, const std::optional<double>& budget) {
  // The negated comparison also rejects a NaN budget. Example: a cost of 2 against a budget of 8
  // gives 0.25.
  if (!budget || !(*budget > 0)) return std::nullopt;
  return cost / *budget;
}

// Keeps the buckets' order, taking only the id and cost of each.
std::vector<FigureRow> rows(const std::vector<Bucket>& buckets) {
  std::vector<FigureRow> out;
  out.reserve(buckets.size());
  for (const Bucket& bucket : buckets)
    out.push_back({bucket.id, bucket.cost});
  return out;
}

}  // namespace

Figures Store::takeFigures() const {
  const Settings& settings = settings_;
  const Instant now = env_.clock.now();
  Figures f;
  f.takenAt = now;
  f.scanTime = lastScan_;
  f.scanning = scanning_;
  // Any value other than "window" or "week" falls back to "today".
  f.shows =
      settings.menuShows == "window" || settings.menuShows == "week" ? settings.menuShows : "today";
  f.todayCost = figures::costSince(records_, env_.calendar.startOfDay(now));

  // Claude Code's readings, while in use, set the official periods and the
  // budgets that go with them.
  f.limits = limits();
  f.window = currentWindowAt(now);
  f.windowCost = figures::windowCost(records_, f.window);
  f.windowBudget = settings.windowBudget;
  f.windowFraction = finite(fractionOf(f.windowCost, f.windowBudget));
  f.burnPerHour = figures::burnPerHour(records_, now);
  // Without a window budget the run-out time is not computed and stays absent.
  if (settings.windowBudget)
    f.windowRunsOutAt =
        figures::windowRunsOutAt(settings.windowBudget, f.window, f.windowCost, f.burnPerHour, now);
  f.windowCalibration = f.limits.window ? "claude-code" : settings.windowBudget ? "manual" : "none";

  std::tie(f.weekStart, f.weekSource) = weekAt(now, f.limits);
  // A rolling week has no fixed reset, so only official and reset-day weeks get a reset time, one
  // week after their start.
  if (f.weekSource != WeekSource::Rolling) f.weekResetsAt = f.weekStart + kSecondsPerWeek;
  // weekAt reports this source only when limits.week is present, so the dereference always has a
  // reading behind it.
  if (f.weekSource == WeekSource::ClaudeCode) f.weekReadingSeenAt = f.limits.week->seenAt;
  // Runs to kFarFuture, so records dated ahead of the clock fall in the week too.
  const std::span<const UsageRecord> week = records(f.weekStart, kFarFuture);
  f.weekCost = figures::costSince(records_, f.weekStart);
  f.weekBudget = settings.weeklyBudget;
  f.weekFraction = finite(fractionOf(f.weekCost, f.weekBudget));
  f.weekCalibration = f.limits.week ? "claude-code" : settings.weeklyBudget ? "manual" : "none";

  f.topPrompts = rows(grouping::byPromptKey(week, kFigureListLength));
  f.monthClients = rows(grouping::byClient(records(env_.calendar.startOfMonth(now), kFarFuture),
                                           settings.clientRules, kFigureListLength));
  // Left absent for an empty week; otherwise holds the cost of the week's records priced as the
  // fixed what-if model.
  if (!week.empty()) f.whatIf = WhatIf{kWhatIfModelName, costIfModel(kWhatIfModel, week)};

  // Comes last because the tooltip is built from the otherwise finished snapshot.
  f.tooltip = figuresTooltip(f, env_.calendar);
  return f;
}

const Figures& Store::figures() const {
  const Instant now = env_.clock.now();
  // A snapshot stays good for the same change within the second it was taken.
  if (!figures_ || figuresStale_ || now < figures_->takenAt ||
      now - figures_->takenAt >= kFiguresMaxAge) {
    // Retaken when there is none yet, a change marked it stale, the clock is behind takenAt, or
    // the snapshot is kFiguresMaxAge old or more; otherwise every caller gets a reference to the
    // same cached value.
    figures_ = takeFigures();
    figuresStale_ = false;
  }
  return *figures_;
}

}  // namespace zarnivel
