#pragma once

#include <optional>
#include <string>

#include "core/bar/bar_format.h"
#include "core/platform/instant.h"

// A one-shot `--bar` from a fresh status file alone. It needs neither the
// store nor a local calendar, so a program that a bar starts every few
// seconds can answer with it before it loads anything else.
namespace zarnivel {

// The output of `--bar` in `format` when the status file at `path` is fresh
// at `now` (readFreshStatusFile) and its figures print without a local
// calendar (barNeedsCalendar); absent otherwise, and the full command then
// answers. Never throws.
std::optional<BarOutput> barFromStatusFile(BarFormat format, const std::string& path, Instant now);

}  // namespace zarnivel
