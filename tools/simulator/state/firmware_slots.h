// Firmware slots: the addresses that accept firmware, each with at most one
// download in progress, which belongs to the connection that started it; a
// finished download is stored as a file.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace dmtevbus::simulator {

// What a finished download left behind.
struct StoredImage {
  std::string path;
  uint64_t bytes = 0;
  uint32_t crc32 = 0;
};

// What a slot is doing, as the control API shows it.
struct SlotState {
  enum class Phase { kIdle, kReceiving, kStored };
  uint32_t first = 0;
  Phase phase = Phase::kIdle;
  uint64_t words = 0;  // receiving: the words taken so far
  uint64_t bytes = 0;  // stored: the image's size and CRC-32
  uint32_t crc32 = 0;
};

// A CRC-32 as the log and the control API show it: eight lower-case
// hexadecimal digits.
std::string crcText(uint32_t crc);

class FirmwareSlots {
 public:
  // Addresses 0 to slotCount - 1 accept firmware; images go to directory as
  // slot-<first>.bin.
  FirmwareSlots(uint64_t slotCount, std::string directory);
  FirmwareSlots(const FirmwareSlots&) = delete;
  FirmwareSlots& operator=(const FirmwareSlots&) = delete;

  uint64_t slotCount() const { return slotCount_; }
  bool supports(uint32_t first) const;
  // Throws TargetError (kNoSuchSlot) for an address that takes no firmware.
  void requireSlot(uint32_t first) const;

  // The rest throw TargetError: kNoSuchSlot for an address that takes no
  // firmware, kNoDownloadStarted for a write or stop before a start,
  // kDownloadElsewhere when another connection has the download,
  // kImageTooLarge past kSlotCapacityBytes, kStorageFailed when the image
  // cannot be written. `connection` is the number of the connection the
  // request came on.
  //
  // A download belongs to the connection that started it. While that
  // connection is open, a start, write or stop from any other is refused,
  // so two clients that each keep their connection never mix their images.
  // Once it has closed, the download belongs to whichever connection asks
  // next: a start begins anew, a write or a stop carries it on (the client
  // reconnected, or opens a connection per request).

  // Begins a download; one already in progress there is dropped.
  void start(uint32_t first, uint64_t connection);
  // Appends the words, each as 4 bytes, least significant first.
  void write(uint32_t first, uint64_t connection, const std::vector<int32_t>& words);
  // Ends the download and stores its image, replacing an earlier one. The
  // download ends even when storing fails.
  StoredImage stop(uint32_t first, uint64_t connection);

  // A slot's state; first must be a slot.
  SlotState state(uint32_t first) const;
  // Slots 0 to min(slotCount, most) - 1, then every other slot that is not
  // idle, by address.
  std::vector<SlotState> states(uint32_t most) const;
  // Drops every download and forgets the stored images (their files stay).
  void reset();

  // The connection has closed; what it owned waits for another one.
  void connectionClosed(uint64_t connection);
  // Whether the connection owns a download in progress.
  bool ownsDownload(uint64_t connection) const;

  std::string imagePath(uint32_t first) const;

  static constexpr uint64_t kSlotCapacityBytes = 64 * 1024 * 1024;
  // How long a request waits for the connection that owns the download to
  // be seen closing before it is refused: a client that closes and at once
  // reconnects may overtake the news of its own close.
  static constexpr std::chrono::milliseconds kClosingGrace{250};

 private:
  struct Download {
    std::string image;
    uint64_t owner = 0;
    bool ownerOpen = true;
  };
  using Downloads = std::map<uint32_t, Download>;

  // The download at first, after the grace for its owner's close when
  // another connection asks; nullptr when none is in progress.
  Download* settle(std::unique_lock<std::mutex>& hold, uint32_t first, uint64_t connection);
  // The download at first for a write or stop from connection, taken over
  // when its owner has closed. Throws kNoDownloadStarted or
  // kDownloadElsewhere.
  Download& claim(std::unique_lock<std::mutex>& hold, uint32_t first, uint64_t connection);

  uint64_t slotCount_;
  std::string directory_;
  mutable std::mutex mutex_;
  std::condition_variable ownerClosed_;
  Downloads downloads_;
  // The image each slot stored last, since the start or the last reset.
  std::map<uint32_t, StoredImage> stored_;
};

}  // namespace dmtevbus::simulator
