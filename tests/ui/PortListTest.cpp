/*
 * Checks GetSerialPorts against a temporary directory tree instead of the real /sys, so the result
 * does not depend on the machine's hardware.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/ChildProcess.h"
#include "ui/uPortList.h"

namespace {

namespace fs = std::filesystem;

// A fake sysfs: /class/tty/<name>, with a "device" link for ttys that sit on hardware.
class PortList : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(root_ / "class" / "tty"); }
  void AddTty(const std::string& name, bool withDevice) {
    const fs::path dir = root_ / "class" / "tty" / name;
    fs::create_directories(dir);
    if (withDevice) fs::create_directory_symlink(root_, dir / "device");
  }
  TTempDir temp_;
  // Bound to a path inside temp_, so it must stay declared after it.
  const fs::path& root_ = temp_.Path();
};

TEST_F(PortList, ListsUsbSerialDevicesInNaturalOrder) {
  // Plain text order would put ttyUSB10 before ttyUSB2. ttyS0 and tty1 must be left out even with
  // a device.
  for (const char* name : {"ttyUSB10", "ttyACM1", "ttyUSB2", "ttyS0", "tty1", "ttyACM0"}) {
    AddTty(name, true);
  }
  AddTty("ttyUSB5", false);  // no device behind it
  // The old entry shows that the list is replaced, not extended.
  std::vector<std::string> list{"stale"};
  GetSerialPorts(list, root_.string());
  EXPECT_EQ(list, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB2",
                                            "/dev/ttyUSB10"}));
}

TEST_F(PortList, MissingTreeGivesEmptyList) {
  std::vector<std::string> list{"stale"};
  GetSerialPorts(list, (root_ / "nothing").string());
  EXPECT_TRUE(list.empty());
}

}  // namespace
