#pragma once

// Points in time: seconds since 1970-01-01T00:00:00Z as a double, which keeps
// sub-microsecond precision for any date the logs can carry.

namespace zarnivel {

using Instant = double;

// Earlier than any record can be (0001-01-01T00:00:00Z).
inline constexpr Instant kDistantPast = -62135596800.0;
// Later than any record can be (4001-01-01T00:00:00Z); a range ending here has no upper bound.
inline constexpr Instant kFarFuture = 64092211200.0;

inline constexpr double kSecondsPerHour = 3600.0;
inline constexpr double kSecondsPerDay = 86400.0;
inline constexpr double kSecondsPerWeek = 604800.0;

}  // namespace zarnivel
