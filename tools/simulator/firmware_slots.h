// Firmware slots: the addresses that accept firmware, each with at most one
// download in progress; a finished download is stored as a file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace dmtevbus::simulator {

// What a finished download left behind.
struct StoredImage {
  std::string path;
  uint64_t bytes = 0;
  uint32_t crc32 = 0;
};

class FirmwareSlots {
 public:
  // Addresses 0 to slotCount - 1 accept firmware; images go to directory as
  // slot-<first>.bin.
  FirmwareSlots(uint64_t slotCount, std::string directory);
  FirmwareSlots(const FirmwareSlots&) = delete;
  FirmwareSlots& operator=(const FirmwareSlots&) = delete;

  bool supports(uint32_t first) const;
  // Throws TargetError (kNoSuchSlot) for an address that takes no firmware.
  void requireSlot(uint32_t first) const;

  // The rest throw TargetError: kNoSuchSlot for an address that takes no
  // firmware, kNoDownloadStarted for a write or stop before a start,
  // kImageTooLarge past kSlotCapacityBytes, kStorageFailed when the image
  // cannot be written.

  // Begins a download; one already in progress there is dropped.
  void start(uint32_t first);
  // Appends the words, each as 4 bytes, least significant first.
  void write(uint32_t first, const std::vector<int32_t>& words);
  // Ends the download and stores its image, replacing an earlier one. The
  // download ends even when storing fails.
  StoredImage stop(uint32_t first);

  std::string imagePath(uint32_t first) const;

  static constexpr uint64_t kSlotCapacityBytes = 64 * 1024 * 1024;

 private:
  uint64_t slotCount_;
  std::string directory_;
  std::mutex mutex_;
  // Downloads in progress, by address.
  std::map<uint32_t, std::string> downloads_;
};

}  // namespace dmtevbus::simulator
