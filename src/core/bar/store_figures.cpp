#include <cmath>
#include <optional>

#include "core/bar/bar_figures.h"
#include "core/bar/bar_format.h"

// barFigures() apart from the rest of the figures, which a program that only
// reads the status file links without the store.
namespace zarnivel {

namespace {

std::optional<double> finite(std::optional<double> value) {
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

}  // namespace

BarFigures barFigures(const Store& store) {
  const Settings& settings = store.settings();
  BarFigures f;
  f.scanTime = store.lastScan();
  f.shows =
      settings.menuShows == "window" || settings.menuShows == "week" ? settings.menuShows : "today";
  f.todayCost = store.todayCost();
  f.window = store.currentWindow();
  f.windowCost = store.windowCost();
  f.windowBudget = settings.windowBudget;
  f.windowFraction = finite(store.windowFraction());
  f.windowRunsOutAt = store.windowRunsOutAt();
  f.weekStart = store.weekStart();
  f.weekCost = store.weekCost();
  f.weekBudget = settings.weeklyBudget;
  f.weekFraction = finite(store.weekFraction());
  // Claude Code's readings, while in use, set the official periods and the
  // budgets that go with them.
  const CurrentLimits limits = store.limits();
  if (settings.weeklyResetWeekday > 0 || limits.week)
    f.weekResetsAt = f.weekStart + kSecondsPerWeek;
  f.windowCalibration = limits.window ? "claude-code" : settings.windowBudget ? "manual" : "none";
  f.weekCalibration = limits.week ? "claude-code" : settings.weeklyBudget ? "manual" : "none";
  f.burnPerHour = store.burnPerHour();
  f.tooltip = barTooltip(f, store.environment().calendar);
  return f;
}

}  // namespace zarnivel
