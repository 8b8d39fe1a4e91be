/*
 * Keeps each firmware address's download in progress in memory and stores a finished image as a
 * file. The calls go start, then any number of writes, then stop. start creates or empties the
 * buffer, write appends words within kSlotCapacityBytes, and stop takes the buffer, computes its
 * size and CRC-32, and writes it atomically. The mutex guards only downloads_; slotCount_ and
 * directory_ never change after construction.
 */
#include "tools/simulator/firmware_slots.h"

#include <zlib.h>

#include <system_error>

#include "tools/simulator/atomic_file.h"
#include "tools/simulator/target_error.h"

namespace dmtevbus::simulator {

FirmwareSlots::FirmwareSlots(uint64_t slotCount, std::string directory)
    : slotCount_(slotCount), directory_(std::move(directory)) {}

bool FirmwareSlots::supports(uint32_t first) const {
  // slotCount_ is 64-bit, so a count above 4294967295 accepts every 32-bit address.
  return first < slotCount_;
}

void FirmwareSlots::requireSlot(uint32_t first) const {
  // Checked before locking; it reads only fields that never change.
  if (!supports(first)) {
    throw TargetError(ErrorCode::kNoSuchSlot,
                      "firmware address " + std::to_string(first) + " takes no firmware");
  }
}

std::string FirmwareSlots::imagePath(uint32_t first) const {
  return directory_ + "/slot-" + std::to_string(first) + ".bin";
}

void FirmwareSlots::start(uint32_t first) {
  requireSlot(first);
  std::lock_guard<std::mutex> hold(mutex_);
  // operator[] creates the buffer or empties an existing one, dropping a download already in
  // progress.
  downloads_[first].clear();
}

void FirmwareSlots::write(uint32_t first, const std::vector<int32_t>& words) {
  requireSlot(first);
  std::lock_guard<std::mutex> hold(mutex_);
  auto download = downloads_.find(first);
  if (download == downloads_.end()) {
    throw TargetError(ErrorCode::kNoDownloadStarted,
                      "no download was started for firmware address " + std::to_string(first));
  }
  std::string& image = download->second;
  // The check comes before any append, so a refused write adds nothing. For example, an image 4
  // bytes short of capacity refuses a write of 2 words, which need 8 bytes.
  if (image.size() + 4 * words.size() > kSlotCapacityBytes) {
    throw TargetError(ErrorCode::kImageTooLarge, "the image would exceed the slot's " +
                                                     std::to_string(kSlotCapacityBytes) + " bytes");
  }
  for (int32_t word : words) {
    // The word is reinterpreted as unsigned before shifting. 0x01020304 is appended as 04 03 02
    // 01, and -1 as four FF bytes.
    auto bits = static_cast<uint32_t>(word);
    for (int shift = 0; shift < 32; shift += 8) {
      image.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
  }
}

StoredImage FirmwareSlots::stop(uint32_t first) {
  requireSlot(first);
  std::string image;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    auto download = downloads_.find(first);
    if (download == downloads_.end()) {
      throw TargetError(ErrorCode::kNoDownloadStarted,
                        "no download was started for firmware address " + std::to_string(first));
    }
    // The download is removed under the lock before storing, so it ends even if the write fails,
    // and a later write or stop gets kNoDownloadStarted.
    image = std::move(download->second);
    downloads_.erase(download);
  }
  StoredImage stored;
  stored.path = imagePath(first);
  stored.bytes = image.size();
  // The capacity keeps the size far below what one crc32 call takes.
  stored.crc32 = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                             reinterpret_cast<const Bytef*>(image.data()),
                                             static_cast<uInt>(image.size())));
  try {
    // The file is written outside the lock, so downloads to other addresses are not held up
    // meanwhile.
    writeFileAtomically(stored.path, image);
  } catch (const std::system_error& error) {
    throw TargetError(ErrorCode::kStorageFailed,
                      std::string("the image was not stored: ") + error.what());
  }
  return stored;
}

}  // namespace dmtevbus::simulator
