// A host application as the adapter meets it on Windows: it loads
// dmTEVBus.dll at run time, takes the eight functions by their plain names
// and runs a whole session against a target (the simulator, reached over
// loopback). Usage: host_session <target address> <simulator firmware folder>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The function types only, as a host that loads the library would use them.
#include "dmTEVBus.h"

namespace {

// What create answers when it is given no host.
constexpr int32_t kCreateFailed = -1;
// The status a call returns when the target refuses it, as start(5) shows.
constexpr int32_t kTargetError = -70229;
// The status a call returns while no instance exists.
constexpr int32_t kNotCreated = 43;

int passed = 0;
int failed = 0;

// Every check counts toward the summary, and a failure is printed at once, so the session runs on
// after it.
void check(bool good, const std::string& what) {
  if (good) {
    ++passed;
  } else {
    ++failed;
    std::printf("FAILED: %s\n", what.c_str());
  }
}

void checkStatus(int32_t got, int32_t expected, const std::string& what) {
  check(got == expected,
        what + ": expected " + std::to_string(expected) + ", got " + std::to_string(got));
}

template <typename Function>
Function take(HMODULE module, const char* name) {
  // A missing export counts as a failure and gives a null pointer; main stops at the failure count
  // before calling any function.
  FARPROC found = GetProcAddress(module, name);
  check(found != nullptr, std::string("GetProcAddress(") + name + ")");
  // The cast goes through void* to turn FARPROC into the requested function pointer type.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

// The words of the image: many of them negative as signed numbers.
std::vector<int32_t> imageWords(std::size_t count) {
  std::vector<int32_t> words(count);
  uint32_t value = 12345;
  for (int32_t& word : words) {
    // Unsigned arithmetic wraps modulo 2^32, so the values cover the whole 32-bit range and many
    // have the sign bit set.
    value = value * 1103515245u + 12345u;
    word = static_cast<int32_t>(value);
  }
  return words;
}

// Each word becomes four bytes, lowest first, so 0x01020304 gives 04 03 02 01, the byte order the
// stored file is compared in.
std::string imageBytes(const std::vector<int32_t>& words) {
  std::string bytes;
  for (const int32_t word : words) {
    const auto bits = static_cast<uint32_t>(word);
    for (int shift = 0; shift < 32; shift += 8) {
      bytes.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_session <target address> <firmware folder>\n");
    return 2;
  }
  const std::string target = argv[1];
  // Wine shows the Linux file system as drive Z:.
  const std::string storedImage = std::string("Z:") + argv[2] + "/slot-1.bin";

  HMODULE module = LoadLibraryA("dmTEVBus.dll");
  if (module == nullptr) {
    std::printf("FAILED: LoadLibrary(dmTEVBus.dll), error %lu\n", GetLastError());
    return 1;
  }
  // Plain names only: no stdcall decoration reaches the export table.
  for (const char* decorated : {"_dmTEVBusCreateInstance@4", "dmTEVBusCreateInstance@4"}) {
    // A decorated name must not resolve; only the plain names may.
    check(GetProcAddress(module, decorated) == nullptr,
          std::string("no export named ") + decorated);
  }
  const auto create = take<dmTEVBusCreateInstanceFn>(module, "dmTEVBusCreateInstance");
  const auto remove = take<dmTEVBusDeleteInstanceFn>(module, "dmTEVBusDeleteInstance");
  const auto getValue =
      take<dmTEVBusGetConfigurationDataFn>(module, "dmTEVBusGetConfigurationData");
  const auto setValue =
      take<dmTEVBusSetConfigurationDataFn>(module, "dmTEVBusSetConfigurationData");
  const auto start = take<dmTEVBusStartFirmwareDownloadFn>(module, "dmTEVBusStartFirmwareDownload");
  const auto write = take<dmTEVBusWriteFirmwareFn>(module, "dmTEVBusWriteFirmware");
  const auto stop = take<dmTEVBusStopFirmwareDownloadFn>(module, "dmTEVBusStopFirmwareDownload");
  const auto supports =
      take<dmTEVBusSupportsFirmwareDownloadFn>(module, "dmTEVBusSupportsFirmwareDownload");
  // Stops before any call if a lookup failed, since calling a null pointer would crash.
  if (failed > 0) {
    std::printf("host session: %d passed, %d failed\n", passed, failed);
    return 1;
  }

  // 7 is a marker, so that a read which fails is shown to leave the output untouched.
  uint32_t value = 7;
  checkStatus(getValue(3, 17, &value, 1), kNotCreated, "read before create");
  check(value == 7, "a failed read keeps the caller's value");
  checkStatus(create(nullptr), kCreateFailed, "create without a host");

  checkStatus(create(target.c_str()), 0, "create for " + target);
  // 4000000000 is above INT32_MAX, so the round trip checks the full unsigned range.
  checkStatus(setValue(3, 17, 4000000000u, 1), 0, "write 3/17");
  checkStatus(getValue(3, 17, &value, 1), 0, "read 3/17");
  check(value == 4000000000u, "read back the value written: got " + std::to_string(value));
  checkStatus(getValue(3, 17, nullptr, 0), 0, "read without an output");

  // 9 is neither answer, so the call must overwrite it with 0 or 1.
  uint8_t supported = 9;
  checkStatus(supports(1, &supported), 0, "ask about firmware address 1");
  check(supported == 1, "firmware address 1 takes firmware");
  checkStatus(supports(5, &supported), 0, "ask about firmware address 5");
  check(supported == 0, "firmware address 5 takes none");
  checkStatus(start(5), kTargetError, "start a download the target refuses");

  // 529 words are 256 + 256 + 17, the three non-empty blocks written below.
  const std::vector<int32_t> words = imageWords(529);
  checkStatus(start(1), 0, "start a download");
  checkStatus(write(1, 256, words.data()), 0, "write block 1");
  checkStatus(write(1, 256, words.data() + 256), 0, "write block 2");
  // An empty block with a null pointer must succeed and add nothing.
  checkStatus(write(1, 0, nullptr), 0, "write an empty block");
  checkStatus(write(1, 17, words.data() + 512), 0, "write block 3");
  checkStatus(stop(1), 0, "stop the download");
  std::ifstream stored(storedImage, std::ios::binary);
  // The whole file is read as bytes and compared with the words in little-endian order.
  const std::string bytes{std::istreambuf_iterator<char>(stored), {}};
  check(bytes == imageBytes(words), "the target stored the image sent (" +
                                        std::to_string(bytes.size()) + " bytes in " + storedImage +
                                        ")");

  // Deleting twice answers 0 both times, and reads in between get kNotCreated.
  checkStatus(remove(), 0, "delete");
  checkStatus(getValue(3, 17, &value, 1), kNotCreated, "read after delete");
  checkStatus(remove(), 0, "delete again");

  // A second session in the same process: Winsock and libcurl start again.
  checkStatus(create(target.c_str()), 0, "create again");
  // A read with the last argument 0 in a new session checks that the library works again after the
  // earlier delete.
  checkStatus(getValue(3, 17, &value, 0), 0, "read in the second session");
  checkStatus(remove(), 0, "delete the second session");

  // The library is unloaded before the summary, so a failing FreeLibrary is counted in it.
  check(FreeLibrary(module) != 0, "FreeLibrary");
  std::printf("host session: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
