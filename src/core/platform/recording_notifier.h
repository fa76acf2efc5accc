#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "core/platform/notifier.h"

namespace zarnivel {

// A notifier that shows nothing and remembers what it was asked.
class RecordingNotifier final : public Notifier {
 public:
  struct Posted {
    std::string identifier;
    std::string title;
    std::string body;
    friend bool operator==(const Posted&, const Posted&) = default;
    // Readable failure messages in tests.
    friend void PrintTo(const Posted& p, std::ostream* out) {
      *out << "{\"" << p.identifier << "\", \"" << p.title << "\", \"" << p.body << "\"}";
    }
  };

  void requestPermission() override { ++permissionRequests; }
  void post(const std::string& identifier, const std::string& title,
            const std::string& body) override {
    posted.push_back({identifier, title, body});
  }

  int permissionRequests = 0;
  std::vector<Posted> posted;
};

}  // namespace zarnivel
