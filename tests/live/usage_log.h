#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <locale>
#include <string>

#include "core/platform/instant.h"

namespace zarnivel::testing {

// Writes session logs in the line format Claude Code uses, one usage line per
// billed message. With the default model each input token costs one
// micro-dollar, so `dollars` maps to an exact token count.
class UsageLog {
 public:
  struct Line {
    Instant date = 0;
    double dollars = 0;  // billed as input tokens at $1 per million
    std::string project = "/work/acme";
    std::string model = "claude-haiku-4-5-20251001";
    int64_t output = 0;
    int64_t write5m = 0;
    int64_t write1h = 0;
    int64_t cacheRead = 0;
  };

  // The log file `<root>/<project>/<session>.jsonl`.
  UsageLog(const std::string& root, const std::string& project = "proj",
           const std::string& session = "session")
      : path_(root + "/" + project + "/" + session + ".jsonl"), session_(session) {
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  }

  const std::string& path() const { return path_; }

  // Appends one usage line with a fresh message id.
  void append(const Line& line) {
    std::ofstream out(path_, std::ios::app | std::ios::binary);
    out.imbue(std::locale::classic());  // plain digits whatever the test installed
    const int n = ++counter_;
    const auto input = static_cast<int64_t>(std::llround(line.dollars * 1'000'000));
    out << R"({"type":"assistant","sessionId":")" << session_ << R"(","cwd":")" << line.project
        << R"(","requestId":"req_)" << n << R"(","timestamp":")" << iso(line.date)
        << R"(","message":{"id":"msg_)" << session_ << "_" << n << R"(","model":")" << line.model
        << R"(","role":"assistant","usage":{"input_tokens":)" << input << R"(,"output_tokens":)"
        << line.output << R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" << line.write5m
        << R"(,"ephemeral_1h_input_tokens":)" << line.write1h << R"(},"cache_read_input_tokens":)"
        << line.cacheRead << "}}}\n";
  }

  // An instant as RFC 3339 UTC with milliseconds.
  static std::string iso(Instant t) {
    const double whole = std::floor(t);
    const auto millis = static_cast<int>(std::lround((t - whole) * 1000));
    const auto seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    char withMillis[48];
    std::snprintf(withMillis, sizeof withMillis, "%s.%03dZ", buffer, millis);
    return withMillis;
  }

 private:
  std::string path_;
  std::string session_;
  int counter_ = 0;
};

}  // namespace zarnivel::testing
