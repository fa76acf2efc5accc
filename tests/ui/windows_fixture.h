#pragma once

#include <QLocale>
#include <QString>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "core/store/settings.h"
#include "core/store/store.h"
#include "support/test_environment.h"
#include "support/usage_log.h"

// Test failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace zarnivel::testing {

// A passive store over a temporary home with a pinned clock, zone and locale,
// filled from session logs the test writes.
struct WindowsFixture {
  explicit WindowsFixture(Instant now = 1'765'800'000.0,  // 2025-12-15T12:00:00Z
                          const std::string& zone = "America/New_York",
                          const std::string& locale = "en_US")
      : env(now, zone, locale), store(std::make_unique<Store>(StoreMode::Passive, env.store())) {}

  // Appends one request of `dollars` in `project` at `date`.
  void use(const std::string& project, double dollars, Instant date) {
    SessionLog(env.logRoot(), "p/session.jsonl").usage({date, dollars, project});
  }
  // Reads the logs written so far into a fresh store (with the current
  // settings file).
  Store& scan() {
    store = std::make_unique<Store>(StoreMode::Passive, env.store());
    store->scanNow();
    return *store;
  }

  std::optional<std::string> settingsText() const {
    std::ifstream in(store->settingsPath(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::optional<Settings> savedSettings() const {
    auto text = settingsText();
    return text ? decodeSettings(*text) : std::nullopt;
  }

  TestEnvironment env;
  std::unique_ptr<Store> store;
};

// Sets the process's default QLocale for one scope.
class DefaultLocale {
 public:
  explicit DefaultLocale(const QLocale& locale) : saved_(QLocale()) { QLocale::setDefault(locale); }
  ~DefaultLocale() { QLocale::setDefault(saved_); }

 private:
  QLocale saved_;
};

}  // namespace zarnivel::testing
