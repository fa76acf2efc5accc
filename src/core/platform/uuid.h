#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarnivel {

// A 128-bit UUID.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // A new random (version 4) UUID.
  static Uuid random();
  // Parses the canonical 8-4-4-4-12 hexadecimal form in either case.
  static std::optional<Uuid> parse(std::string_view text);
  // The canonical form in upper case (36 characters).
  std::string toString() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace zarnivel
