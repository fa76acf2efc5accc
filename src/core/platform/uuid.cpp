/*
 * Creates, parses and prints UUIDs through libuuid, and checks the exact 36-character layout
 * itself before handing the text to uuid_parse.
 */
#include "core/platform/uuid.h"

#include <uuid/uuid.h>

namespace zarnivel {

Uuid Uuid::random() {
  Uuid id;
  uuid_generate_random(id.bytes.data());
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  for (size_t i = 0; i < 36; ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex) return std::nullopt;
  }
  // uuid_parse needs a zero-terminated copy. A string_view need not end in one, and the checks
  // above already reject any inner NUL.
  char buffer[37];
  text.copy(buffer, 36);
  buffer[36] = '\0';
  Uuid id;
  if (uuid_parse(buffer, id.bytes.data()) != 0) return std::nullopt;
  return id;
}

std::string Uuid::toString() const {
  char buffer[37];
  uuid_unparse_upper(bytes.data(), buffer);
  return std::string(buffer, 36);
}

}  // namespace zarnivel
