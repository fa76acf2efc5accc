#pragma once

#include <string>

namespace zarnivel {

// User notifications. Called on the main thread; never blocks and never
// reports a failure.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Asks once for permission to show alerts with sound; the answer is not used.
  virtual void requestPermission() = 0;
  // Shows a notification at once under `identifier`.
  virtual void post(const std::string& identifier, const std::string& title,
                    const std::string& body) = 0;
};

}  // namespace zarnivel
