#include "tools/simulator/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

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
  using std::chrono::system_clock;
  std::time_t seconds = system_clock::to_time_t(when);
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) %
                std::chrono::seconds(1);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis.count()));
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
