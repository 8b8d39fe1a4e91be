#include "tools/simulator/log.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace dmtevbus::simulator {

void Log::request(const std::string& text) {
  if (!quiet_) {
    write(timestamp() + " " + text);
  }
}

void Log::event(const std::string& text) {
  write("dmtevbus-target: " + text);
}

void Log::write(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string timestamp(std::chrono::system_clock::time_point when) {
  using std::chrono::duration_cast;
  const int64_t millis = duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  // Whole days since 1970-01-01 and the time of day, then the civil date
  // of the day by arithmetic alone (Gregorian calendar, proleptic), so
  // that no system call is needed for UTC on any system.
  const int64_t kMillisPerDay = 86400000;
  int64_t days = millis / kMillisPerDay;
  int64_t ofDay = millis % kMillisPerDay;
  if (ofDay < 0) {
    ofDay += kMillisPerDay;
    --days;
  }
  const int64_t shifted = days + 719468;  // days since 0000-03-01
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const int64_t dayOfEra = shifted - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(ofDay / 3600000),
                static_cast<long long>(ofDay / 60000 % 60),
                static_cast<long long>(ofDay / 1000 % 60), static_cast<long long>(ofDay % 1000));
  return text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes beyond ASCII are shown escaped too, so that the text stays
          // valid JSON whatever a client sent.
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace dmtevbus::simulator
