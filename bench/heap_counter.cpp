/*
 * Keeps running heap figures for the benchmark. Each replaced allocation entry point forwards to
 * the matching glibc function, then noteTaken adds the block's usable size to the live total,
 * raises the peak, counts the call and, when the caller's return address falls inside a recorded
 * code range, counts it as the adapter's too. Releases go through noteGiven or noteGivenBytes,
 * which subtract the usable size measured while the block still exists. locateAdapterCode fills
 * the ranges from the loaded objects' executable segments; until it has run, isAdapterCode finds
 * nothing and the adapter count stays at zero.
 */
#include "bench/heap_counter.h"

#include <link.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace dmtevbus::bench {
namespace {

// One executable segment as a half-open address interval, begin included and end excluded.
struct CodeRange {
  std::uintptr_t begin;
  std::uintptr_t end;
};

// Shared by both matched libraries together; segments past the eighth are not recorded, so calls
// from them count only toward the total.
constexpr int kMaxRanges = 8;
CodeRange adapterCode[kMaxRanges];
int adapterCodeCount = 0;
// Set only by libdmTEVBus.so, so finding cJSON alone still leaves it false.
bool adapterLibraryFound = false;

// Relaxed: the process is single-threaded while it measures; libcurl's
// resolver thread, if any, only needs the counts not to tear.
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};
std::atomic<std::int64_t> allocationCount{0};
std::atomic<std::int64_t> adapterAllocationCount{0};

// A linear scan over at most kMaxRanges intervals, run on every allocation.
bool isAdapterCode(const void* caller) {
  const auto address = reinterpret_cast<std::uintptr_t>(caller);
  for (int i = 0; i < adapterCodeCount; ++i) {
    if (address >= adapterCode[i].begin && address < adapterCode[i].end) {
      return true;
    }
  }
  return false;
}

void noteTaken(void* block, const void* caller) {
  if (block == nullptr) {
    return;
  }
  // The same usable-size measure is taken again on release, so a block adds and later removes the
  // same amount and live bytes return to their starting value once every block is given back.
  const auto size = static_cast<std::int64_t>(malloc_usable_size(block));
  const std::int64_t live = liveBytes.fetch_add(size, std::memory_order_relaxed) + size;
  // The peak only rises here; only resetHeapPeak lowers it.
  if (live > peakBytes.load(std::memory_order_relaxed)) {
    peakBytes.store(live, std::memory_order_relaxed);
  }
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (isAdapterCode(caller)) {
    adapterAllocationCount.fetch_add(1, std::memory_order_relaxed);
  }
}

void noteGivenBytes(std::size_t size) {
  liveBytes.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

void noteGiven(void* block) {
  if (block != nullptr) {
    noteGivenBytes(malloc_usable_size(block));
  }
}

int collectRanges(dl_phdr_info* info, std::size_t, void*) {
  // A null name is treated as empty, which matches neither library.
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  const char* base = std::strrchr(name, '/');
  base = base != nullptr ? base + 1 : name;
  // Compares a prefix of the file name after the last slash, so versioned names such as
  // libcjson.so.1 match too; 14 and 11 are the lengths of the two names.
  if (std::strncmp(base, "libdmTEVBus.so", 14) != 0 && std::strncmp(base, "libcjson.so", 11) != 0) {
    return 0;
  }
  adapterLibraryFound = adapterLibraryFound || std::strncmp(base, "libdmTEVBus.so", 14) == 0;
  // Keeps only loadable segments with execute permission, placed at the object's load bias plus
  // their virtual address, with memsz giving the mapped extent.
  for (int i = 0; i < info->dlpi_phnum && adapterCodeCount < kMaxRanges; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && (header.p_flags & PF_X) != 0) {
      const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
      adapterCode[adapterCodeCount++] = {begin, begin + header.p_memsz};
    }
  }
  // Returning 0 lets dl_iterate_phdr go on to the next object.
  return 0;
}

}  // namespace

bool locateAdapterCode() {
  // Clearing first makes a repeated call rebuild the table rather than append to it.
  adapterCodeCount = 0;
  adapterLibraryFound = false;
  dl_iterate_phdr(collectRanges, nullptr);
  return adapterLibraryFound;
}

HeapSnapshot heapSnapshot() {
  return {liveBytes.load(std::memory_order_relaxed),
          allocationCount.load(std::memory_order_relaxed),
          adapterAllocationCount.load(std::memory_order_relaxed)};
}

void resetHeapPeak() {
  // Example: with 5000 bytes live and an old peak of 9000, the peak becomes 5000 and rises again
  // only when new blocks push live bytes past it.
  peakBytes.store(liveBytes.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

std::int64_t heapPeakBytes() {
  return peakBytes.load(std::memory_order_relaxed);
}

}  // namespace dmtevbus::bench

// The replacements. Defined in the executable and exported, they take
// precedence over glibc's for every library the process loads.
using dmtevbus::bench::noteGiven;
using dmtevbus::bench::noteGivenBytes;
using dmtevbus::bench::noteTaken;

#define DMTEVBUS_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

DMTEVBUS_BENCH_EXPORT void* malloc(std::size_t size) {
  void* block = __libc_malloc(size);
  // The return address lies in whoever called malloc; isAdapterCode compares it against the
  // recorded ranges.
  noteTaken(block, __builtin_return_address(0));
  return block;
}

DMTEVBUS_BENCH_EXPORT void* calloc(std::size_t count, std::size_t size) {
  void* block = __libc_calloc(count, size);
  noteTaken(block, __builtin_return_address(0));
  return block;
}

DMTEVBUS_BENCH_EXPORT void* realloc(void* block, std::size_t size) {
  // A null block is a plain allocation, counted as malloc counts it.
  if (block == nullptr) {
    void* taken = __libc_malloc(size);
    noteTaken(taken, __builtin_return_address(0));
    return taken;
  }
  // Measured before the call, because afterwards the old block may have been moved or freed.
  const std::size_t before = malloc_usable_size(block);
  void* moved = __libc_realloc(block, size);
  if (moved == nullptr) {
    // Freed when size was 0; untouched otherwise.
    if (size == 0) {
      noteGivenBytes(before);
    }
    return nullptr;
  }
  // A successful realloc counts as giving back the old block and taking the new one, so the
  // allocation count grows by one even when the block is resized in place.
  noteGivenBytes(before);
  noteTaken(moved, __builtin_return_address(0));
  return moved;
}

DMTEVBUS_BENCH_EXPORT void* reallocarray(void* block, std::size_t count, std::size_t size) {
  std::size_t total = 0;
  // An overflowing count times size fails with ENOMEM before any block is touched.
  if (__builtin_mul_overflow(count, size, &total)) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(block, total);
}

DMTEVBUS_BENCH_EXPORT void free(void* block) {
  // Measured before glibc gets the block back; noteGiven skips null.
  noteGiven(block);
  __libc_free(block);
}

DMTEVBUS_BENCH_EXPORT void* memalign(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  noteTaken(block, __builtin_return_address(0));
  return block;
}

DMTEVBUS_BENCH_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) {
  void* block = __libc_memalign(alignment, size);
  noteTaken(block, __builtin_return_address(0));
  return block;
}

DMTEVBUS_BENCH_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // Rejects an alignment that is not a power of two or is smaller than a pointer, and returns the
  // error code instead of setting errno.
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) {
    return EINVAL;
  }
  void* block = __libc_memalign(alignment, size);
  if (block == nullptr) {
    return ENOMEM;
  }
  noteTaken(block, __builtin_return_address(0));
  *out = block;
  return 0;
}

DMTEVBUS_BENCH_EXPORT void* valloc(std::size_t size) {
  // Aligns to the page size that sysconf reports.
  void* block = __libc_memalign(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), size);
  noteTaken(block, __builtin_return_address(0));
  return block;
}
