// The values and the slots under calls from many threads at once, as the
// web server's connections and the control API make them: a reset never
// loses an acknowledged write, and a slot never shows a state that no order
// of the calls could give. The loops are bounded in count, and each check
// is an invariant that holds whatever the interleaving.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/simulator/simulator_process.h"
#include "tools/simulator/state/configuration_store.h"
#include "tools/simulator/state/firmware_slots.h"
#include "tools/simulator/state/target_error.h"

namespace dmtevbus::simulator::test {
namespace {

using dmtevbus::testing::TemporaryDirectory;

TEST(StateRaces, AResetNeverLosesAnAcknowledgedPersistentWrite) {
  TemporaryDirectory directory;
  const std::string path = directory.file("state.json");
  ConfigurationStore store(path);
  store.load();
  constexpr uint32_t kWriters = 4;
  constexpr uint32_t kWrites = 60;
  std::atomic<bool> writing{true};
  std::atomic<int> lost{0};

  std::vector<std::thread> threads;
  for (uint32_t writer = 0; writer < kWriters; ++writer) {
    // Each writer owns its address, so the value it wrote last is the one
    // that must be there.
    threads.emplace_back([&, writer] {
      for (uint32_t value = 1; value <= kWrites; ++value) {
        store.write(writer, 7, true, value);
        if (store.read(writer, 7, true) != value || store.read(writer, 7, false) != value) {
          ++lost;
        }
      }
    });
  }
  std::thread resetter([&] {
    while (writing) {
      store.load();
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  writing = false;
  resetter.join();

  EXPECT_EQ(lost, 0) << "a reset put back an older value after its write was acknowledged";
  ConfigurationStore restarted(path);
  restarted.load();
  for (uint32_t writer = 0; writer < kWriters; ++writer) {
    EXPECT_EQ(store.read(writer, 7, true), kWrites) << "writer " << writer << " in memory";
    EXPECT_EQ(restarted.read(writer, 7, true), kWrites) << "writer " << writer << " in the file";
  }
}

// One client flashes slot after slot on one connection while another
// thread resets the slots or only looks.
class SlotRaces : public ::testing::Test {
 protected:
  static constexpr uint32_t kFlashes = 40;

  // Flashes slots 0 to kFlashes - 1 in turn; counts each start that
  // returned. A reset in the middle refuses the rest of that flash, which is
  // fine. The image is large enough that storing it takes a while.
  void flash() {
    const std::vector<int32_t> block(256 * 1024, 0x5a5a5a5a);
    for (uint32_t slot = 0; slot < kFlashes; ++slot) {
      try {
        slots_.start(slot, 1);
        ++startsDone_;
        slots_.write(slot, 1, block);
        slots_.stop(slot, 1);
      } catch (const TargetError& error) {
        EXPECT_EQ(error.code(), ErrorCode::kNoDownloadStarted) << error.what();
      }
    }
    flashing_ = false;
  }

  std::vector<SlotState> states() const { return slots_.states(kFlashes); }

  TemporaryDirectory directory_;
  FirmwareSlots slots_{kFlashes, directory_.path()};
  std::atomic<int> startsDone_{0};
  std::atomic<bool> flashing_{true};
};

TEST_F(SlotRaces, AResetLeavesNoSlotStoredByAStopThatBeganBeforeIt) {
  std::thread flasher([this] { flash(); });
  int impossible = 0;
  while (flashing_) {
    // Stored right after a reset needs a stop after it, and so a start
    // that returned after it.
    const int before = startsDone_;
    slots_.reset();
    for (const SlotState& state : states()) {
      if (state.phase == SlotState::Phase::kStored && startsDone_ == before) {
        ++impossible;
      }
    }
  }
  flasher.join();
  EXPECT_EQ(impossible, 0) << "stored after a reset with no start since";
}

TEST_F(SlotRaces, ASlotIsNeverIdleAgainWithoutAReset) {
  std::thread flasher([this] { flash(); });
  std::vector<bool> busy(kFlashes, false);
  int idleAgain = 0;
  while (flashing_) {
    for (const SlotState& state : states()) {
      if (state.phase != SlotState::Phase::kIdle) {
        busy[state.first] = true;
      } else if (busy[state.first]) {
        ++idleAgain;
      }
    }
  }
  flasher.join();
  EXPECT_EQ(idleAgain, 0) << "a stop showed its slot idle before the image was stored";
  for (const SlotState& state : states()) {
    EXPECT_EQ(state.phase, SlotState::Phase::kStored) << "slot " << state.first;
  }
}

}  // namespace
}  // namespace dmtevbus::simulator::test
