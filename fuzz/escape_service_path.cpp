// escapeServicePath over arbitrary texts: only letters, digits and upper-case
// escapes come out, and unescaping gives the text back. The first input byte
// decides whether memory runs out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "discovery/service_locator.h"
#include "platform/memory.h"

using namespace dmtevbus;

namespace {

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool isAlphanumeric(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         (byte >= '0' && byte <= '9');
}

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') {
    return digit - '0';
  }
  if (digit >= 'A' && digit <= 'F') {
    return digit - 'A' + 10;
  }
  return -1;  // lower case or anything else is wrong
}

const platform::MemoryHooks kNoMemory = {
    [](std::size_t) -> void* { return nullptr; },
    [](void*, std::size_t) -> void* { return nullptr; },
    [](void* block) { std::free(block); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool memoryRunsOut = data[0] == 0xFF;
  // The text ends at its first zero byte, as a C string does.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (memoryRunsOut) {
    platform::setMemoryHooks(&kNoMemory);
  }
  char* escaped = escapeServicePath(text.c_str());
  platform::setMemoryHooks(nullptr);
  if (memoryRunsOut) {
    check(escaped == nullptr);
    return 0;
  }
  check(escaped != nullptr);

  const std::string original(text.c_str());
  std::string restored;
  for (const char* at = escaped; *at != '\0';) {
    if (*at == '%') {
      const int high = hexValue(at[1]);
      check(high >= 0);
      const int low = hexValue(at[2]);
      check(low >= 0);
      const auto byte = static_cast<unsigned char>(high * 16 + low);
      check(!isAlphanumeric(byte));  // letters and digits are never escaped
      restored.push_back(static_cast<char>(byte));
      at += 3;
    } else {
      check(isAlphanumeric(static_cast<unsigned char>(*at)));
      restored.push_back(*at++);
    }
  }
  check(restored == original);
  platform::freeMemory(escaped);
  return 0;
}
