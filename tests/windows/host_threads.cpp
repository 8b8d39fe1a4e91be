// Target handles as a Windows host uses them: dmTEVBus.dll loaded at run
// time, the handle functions taken by their plain names, and two targets
// (two handles on the simulator) driven from two threads at once, each
// writing and reading back values of its own.
// Usage: host_threads <target address> <simulator firmware folder>
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "dmTEVBus.h"

namespace {

// Each round is one set and one get, so each thread makes 100 requests on its own handle; the
// failure message reports wrong rounds out of this count.
constexpr int kRounds = 50;

// Filled once in main before any thread starts and only read afterwards, so both threads share it
// without a lock.
struct Functions {
  dmTEVBusOpenTargetFn open;
  dmTEVBusCloseTargetFn close;
  dmTEVBusTargetGetConfigurationDataFn get;
  dmTEVBusTargetSetConfigurationDataFn set;
  dmTEVBusStatusNameFn name;
};

Functions functions;

// One thread's state: its own open handle, the first address number it alone writes, and how many
// rounds failed; main reads wrong only after both threads have ended.
struct Worker {
  dmTEVBusTarget* target;
  uint32_t first;  // the configuration address this thread owns
  int wrong;
};

DWORD WINAPI work(LPVOID argument) {
  auto* worker = static_cast<Worker*>(argument);
  for (int round = 0; round < kRounds; ++round) {
    // Values differ by thread and by round, so a read that saw the other thread's write, or a
    // stale earlier round, cannot match: the thread with first 21 writes 21000 to 21049, the one
    // with 22 writes 22000 to 22049.
    const uint32_t written = worker->first * 1000u + static_cast<uint32_t>(round);
    uint32_t read = 0;
    // Short-circuit evaluation: a failed set skips the get, and a round counts once as wrong
    // whether the set fails, the get fails or the value read differs.
    if (functions.set(worker->target, worker->first, 1, written, 1) != 0 ||
        functions.get(worker->target, worker->first, 1, &read, 1) != 0 || read != written) {
      ++worker->wrong;
    }
  }
  return 0;
}

template <typename Function>
bool take(HMODULE module, const char* name, Function& out) {
  FARPROC found = GetProcAddress(module, name);
  if (found == nullptr) {
    std::printf("FAILED: GetProcAddress(%s)\n", name);
    return false;
  }
  // Function is deduced from the field passed in, so each field receives the address converted to
  // its own pointer type.
  out = reinterpret_cast<Function>(reinterpret_cast<void*>(found));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: host_threads <target address> <firmware folder>\n");
    return 2;
  }
  HMODULE module = LoadLibraryA("dmTEVBus.dll");
  if (module == nullptr) {
    std::printf("FAILED: LoadLibrary(dmTEVBus.dll), error %lu\n", GetLastError());
    return 1;
  }
  // Finding either decorated spelling means the DLL exports stdcall-decorated names, and the test
  // fails before it tries the plain names below.
  if (GetProcAddress(module, "dmTEVBusOpenTarget@12") != nullptr ||
      GetProcAddress(module, "_dmTEVBusOpenTarget@12") != nullptr) {
    std::printf("FAILED: a decorated name is exported\n");
    return 1;
  }
  if (!take(module, "dmTEVBusOpenTarget", functions.open) ||
      !take(module, "dmTEVBusCloseTarget", functions.close) ||
      !take(module, "dmTEVBusTargetGetConfigurationData", functions.get) ||
      !take(module, "dmTEVBusTargetSetConfigurationData", functions.set) ||
      !take(module, "dmTEVBusStatusName", functions.name)) {
    return 1;
  }
  int failed = 0;
  // Both handles are opened on the same address; only the first numbers, 21 and 22, keep the two
  // threads' writes apart.
  Worker workers[2] = {{nullptr, 21, 0}, {nullptr, 22, 0}};
  for (Worker& worker : workers) {
    const int32_t status = functions.open(argv[1], 10000, &worker.target);
    if (status != 0) {
      std::printf("FAILED: open %s: %d (%s)\n", argv[1], status, functions.name(status));
      return 1;
    }
  }
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    // Each thread gets a pointer to its own array element, which stays valid because main waits
    // for the threads before the array goes out of scope.
    threads[i] = CreateThread(nullptr, 0, work, &workers[i], 0, nullptr);
    if (threads[i] == nullptr) {
      std::printf("FAILED: CreateThread, error %lu\n", GetLastError());
      return 1;
    }
  }
  // TRUE waits for both threads, so the wrong counts are final when read below.
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (int i = 0; i < 2; ++i) {
    CloseHandle(threads[i]);
    if (workers[i].wrong != 0) {
      std::printf("FAILED: thread %d: %d of %d rounds wrong\n", i, workers[i].wrong, kRounds);
      ++failed;
    }
    if (functions.close(workers[i].target) != 0) {
      std::printf("FAILED: close\n");
      ++failed;
    }
  }
  // Checks the name table through the function taken at run time: DMTEVBUS_TIMED_OUT must map to
  // exactly "timed-out".
  if (std::string(functions.name(DMTEVBUS_TIMED_OUT)) != "timed-out") {
    std::printf("FAILED: the name of -52007 is %s\n", functions.name(DMTEVBUS_TIMED_OUT));
    ++failed;
  }
  // Freed only after both handles are closed, since every pointer in functions points into this
  // module.
  FreeLibrary(module);
  std::printf("host threads: two targets on two threads, %d rounds each: %s\n", kRounds,
              failed == 0 ? "passed" : "failed");
  return failed == 0 ? 0 : 1;
}
