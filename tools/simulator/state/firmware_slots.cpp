/*
 * Tracks firmware downloads per slot under one mutex. downloads_ holds each image being received
 * with its owning connection, and stored_ holds the last stored image per slot. start, write and
 * stop go through settle, which waits up to kClosingGrace on ownerClosed_ when another
 * connection's download is in the way. write and stop also go through claim, which hands a closed
 * owner's download to the connection asking. connectionClosed and reset wake those waits. stop
 * moves the image out, computes its zlib CRC-32 and writes the file while still holding the lock.
 * state and states read the two maps.
 */
#include "tools/simulator/state/firmware_slots.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>

#include "tools/simulator/state/atomic_file.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator {

namespace {

std::string noDownload(uint32_t first) {
  return "no download was started for firmware address " + std::to_string(first);
}

[[noreturn]] void refuseElsewhere(uint32_t first) {
  throw TargetError(ErrorCode::kDownloadElsewhere,
                    "firmware address " + std::to_string(first) +
                        " is taking a download from another connection");
}

}  // namespace

// %08x pads with zeros: 0x1a2b gives "00001a2b". The 16-byte buffer holds the 8 digits and the
// NUL.
std::string crcText(uint32_t crc) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}

FirmwareSlots::FirmwareSlots(uint64_t slotCount, std::string directory)
    : slotCount_(slotCount), directory_(std::move(directory)) {}

bool FirmwareSlots::supports(uint32_t first) const {
  // slotCount_ is 64-bit, so any count above 4294967295 makes every address a slot.
  return first < slotCount_;
}

void FirmwareSlots::requireSlot(uint32_t first) const {
  if (!supports(first)) {
    throw TargetError(ErrorCode::kNoSuchSlot,
                      "firmware address " + std::to_string(first) + " takes no firmware");
  }
}

std::string FirmwareSlots::imagePath(uint32_t first) const {
  // Example: directory "/img" and first 3 give "/img/slot-3.bin".
  return directory_ + "/slot-" + std::to_string(first) + ".bin";
}

FirmwareSlots::Download* FirmwareSlots::settle(std::unique_lock<std::mutex>& hold, uint32_t first,
                                               uint64_t connection) {
  // The entry is looked up again on each call, because reset or stop can erase it while wait_for
  // has released the lock. An earlier pointer could then dangle.
  auto current = [&]() -> Download* {
    auto found = downloads_.find(first);
    return found == downloads_.end() ? nullptr : &found->second;
  };
  // Returns at once when there is no download, when it is this connection's, or when its owner has
  // closed. Otherwise it waits up to 250 ms for a notify. After a timeout it returns the download
  // as it is, and the caller refuses it.
  ownerClosed_.wait_for(hold, kClosingGrace, [&] {
    Download* download = current();
    return download == nullptr || download->owner == connection || !download->ownerOpen;
  });
  return current();
}

void FirmwareSlots::start(uint32_t first, uint64_t connection) {
  requireSlot(first);
  std::unique_lock<std::mutex> hold(mutex_);
  Download* download = settle(hold, first, connection);
  if (download == nullptr) {
    // A new entry starts with ownerOpen true, for the starting connection.
    downloads_[first].owner = connection;
    return;
  }
  if (download->owner != connection && download->ownerOpen) {
    refuseElsewhere(first);
  }
  *download = Download{};
  download->owner = connection;
}

FirmwareSlots::Download& FirmwareSlots::claim(std::unique_lock<std::mutex>& hold, uint32_t first,
                                              uint64_t connection) {
  Download* download = settle(hold, first, connection);
  if (download == nullptr) {
    throw TargetError(ErrorCode::kNoDownloadStarted, noDownload(first));
  }
  if (download->owner != connection) {
    if (download->ownerOpen) {
      refuseElsewhere(first);
    }
    // Takeover: the new connection owns the download from now on and is counted as open.
    download->owner = connection;
    download->ownerOpen = true;
  }
  return *download;
}

void FirmwareSlots::write(uint32_t first, uint64_t connection, const std::vector<int32_t>& words) {
  requireSlot(first);
  std::unique_lock<std::mutex> hold(mutex_);
  std::string& image = claim(hold, first, connection).image;
  // Checked before anything is appended, so a refused write leaves the image as it was. Example: 8
  // bytes short of capacity, 3 words (12 bytes) are refused.
  if (image.size() + 4 * words.size() > kSlotCapacityBytes) {
    throw TargetError(ErrorCode::kImageTooLarge, "the image would exceed the slot's " +
                                                     std::to_string(kSlotCapacityBytes) + " bytes");
  }
  for (int32_t word : words) {
    auto bits = static_cast<uint32_t>(word);
    for (int shift = 0; shift < 32; shift += 8) {
      // Least significant byte first: 0x11223344 appends 44 33 22 11, and -1 appends FF FF FF FF.
      image.push_back(static_cast<char>((bits >> shift) & 0xFF));
    }
  }
}

StoredImage FirmwareSlots::stop(uint32_t first, uint64_t connection) {
  requireSlot(first);
  // One critical section from the end of the download to the stored image:
  // a reset or a state read in between would see a slot that no order of
  // the calls could give (idle after a stop, stored after a reset), and two
  // stops store one after the other, so that the file holds the image of
  // the stop that was answered last. The file is written inside it, so the
  // other slots and the connections' hooks wait for that write: a price
  // paid once per stop, for images of a bench's size.
  std::unique_lock<std::mutex> hold(mutex_);
  std::string image = std::move(claim(hold, first, connection).image);
  // The download is erased before the file is written. So a storage failure still ends it, and the
  // slot keeps its earlier stored entry, because stored_ is set only after the write succeeds.
  downloads_.erase(first);
  StoredImage stored;
  stored.path = imagePath(first);
  stored.bytes = image.size();
  // The capacity keeps the size far below what one crc32 call takes.
  stored.crc32 = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                             reinterpret_cast<const Bytef*>(image.data()),
                                             static_cast<uInt>(image.size())));
  try {
    writeFileAtomically(stored.path, image);
  } catch (const std::system_error& error) {
    throw TargetError(ErrorCode::kStorageFailed,
                      std::string("the image was not stored: ") + error.what());
  }
  stored_[first] = stored;
  return stored;
}

SlotState FirmwareSlots::state(uint32_t first) const {
  std::lock_guard<std::mutex> hold(mutex_);
  SlotState state;
  state.first = first;
  // A download in progress outranks a stored image. words is bytes / 4, and that is exact because
  // write appends 4 bytes per word. An untouched slot stays kIdle.
  if (auto download = downloads_.find(first); download != downloads_.end()) {
    state.phase = SlotState::Phase::kReceiving;
    state.words = download->second.image.size() / 4;
  } else if (auto stored = stored_.find(first); stored != stored_.end()) {
    state.phase = SlotState::Phase::kStored;
    state.bytes = stored->second.bytes;
    state.crc32 = stored->second.crc32;
  }
  return state;
}

std::vector<SlotState> FirmwareSlots::states(uint32_t most) const {
  std::set<uint32_t> listed;
  for (uint64_t first = 0; first < std::min<uint64_t>(slotCount_, most); ++first) {
    listed.insert(static_cast<uint32_t>(first));
  }
  {
    // Addresses are collected under the lock, and state is called after it is released, because
    // state takes the same non-recursive mutex. Each slot is read on its own, so it may change
    // between listing and reporting. Example: 8 slots, most 4, a download at 6 give 0, 1, 2, 3, 6.
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& entry : downloads_) {
      listed.insert(entry.first);
    }
    for (const auto& entry : stored_) {
      listed.insert(entry.first);
    }
  }
  std::vector<SlotState> states;
  for (uint32_t first : listed) {
    states.push_back(state(first));
  }
  return states;
}

void FirmwareSlots::reset() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    downloads_.clear();
    stored_.clear();
  }
  // Wakes settle waits, which then find no download.
  ownerClosed_.notify_all();
}

void FirmwareSlots::connectionClosed(uint64_t connection) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& [first, download] : downloads_) {
      if (download.owner == connection) {
        // The entry is kept for takeover, and only its ownership is marked closed. The notify
        // below lets waiting requests take it at once instead of after the grace.
        download.ownerOpen = false;
      }
    }
  }
  ownerClosed_.notify_all();
}

bool FirmwareSlots::ownsDownload(uint64_t connection) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [first, download] : downloads_) {
    if (download.owner == connection && download.ownerOpen) {
      return true;
    }
  }
  return false;
}

}  // namespace dmtevbus::simulator
