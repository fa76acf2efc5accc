#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/platform/instant.h"

namespace zarnivel::testing {

// One billed request as a test wants to see it in a session log. The default
// model costs $1 per million input tokens, so `dollars` is written as
// dollars x 1,000,000 input tokens.
struct Usage {
  Instant date = 0;
  double dollars = 0;
  std::string cwd = "/work/shop";
  std::string session = "s1";
  std::string model = "claude-haiku-4-5";
};

// RFC 3339 in UTC with milliseconds: 2025-12-15T12:00:00.000Z.
inline std::string isoTimestamp(Instant t) {
  double whole = std::floor(t);
  auto millis = static_cast<int>(std::lround((t - whole) * 1000));
  auto seconds = static_cast<time_t>(whole);
  if (millis == 1000) {
    millis = 0;
    ++seconds;
  }
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// A usage line with a chosen id, so with the key "msg_<id>|req_<id>", and
// chosen counts (haiku 4.5: $1 in, $5 out per million).
inline std::string usageLine(const std::string& id, Instant date, int64_t input, int64_t output = 0,
                             const std::string& cwd = "/work/shop") {
  nlohmann::json line = {{"type", "assistant"},
                         {"sessionId", "s-" + id},
                         {"requestId", "req_" + id},
                         {"timestamp", isoTimestamp(date)},
                         {"cwd", cwd},
                         {"message",
                          {{"id", "msg_" + id},
                           {"model", "claude-haiku-4-5-20251001"},
                           {"usage", {{"input_tokens", input}, {"output_tokens", output}}}}}};
  return line.dump();
}

// Appends user-prompt and usage lines, as the assistant's client logs them, to
// one session log below a log root. Every usage line gets a message id of its
// own, unique across all writers of the process.
class SessionLog {
 public:
  SessionLog(const std::string& logRoot, const std::string& relativePath)
      : path_(std::filesystem::path(logRoot) / relativePath) {
    std::filesystem::create_directories(path_.parent_path());
  }

  SessionLog& prompt(const std::string& text, const std::string& session = "s1") {
    nlohmann::json line = {{"type", "user"},
                           {"sessionId", session},
                           {"message", {{"role", "user"}, {"content", text}}}};
    return append(line.dump());
  }

  SessionLog& usage(const Usage& u) {
    static std::atomic<int> nextId{1};
    int id = nextId++;
    nlohmann::json line = {
        {"type", "assistant"},
        {"sessionId", u.session},
        {"requestId", "req_" + std::to_string(id)},
        {"timestamp", isoTimestamp(u.date)},
        {"cwd", u.cwd},
        {"message",
         {{"id", "msg_" + std::to_string(id)},
          {"model", u.model},
          {"usage",
           {{"input_tokens", std::llround(u.dollars * 1'000'000)}, {"output_tokens", 0}}}}}};
    return append(line.dump());
  }

  SessionLog& raw(const std::string& line) { return append(line); }

 private:
  SessionLog& append(const std::string& line) {
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out << line << '\n';
    return *this;
  }

  std::filesystem::path path_;
};

}  // namespace zarnivel::testing
