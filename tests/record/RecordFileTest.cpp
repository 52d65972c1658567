// The record file: appends of whole lines that several processes make at once, a line cut short
// by a power loss, and the USB identity of a port read from a device tree laid out as the kernel's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "record/uUpdateRecord.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;

using TJson = nlohmann::ordered_json;

std::string NumberedLine(int writer, int n, std::size_t padding) {
  return TJson{{"writer", writer}, {"n", n}, {"pad", std::string(padding, 'x')}}.dump() + "\n";
}

void WriteRaw(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(RecordFile, CreatesTheFileAndItsFolders) {
  const TTempDir temp;
  const fs::path path = temp.Path() / "state" / "travik" / "updates.jsonl";
  std::string error;
  ASSERT_TRUE(AppendRecordLine(path.string(), NumberedLine(1, 1, 3), error)) << error;
  ASSERT_TRUE(AppendRecordLine(path.string(), NumberedLine(1, 2, 3), error)) << error;
  EXPECT_EQ(ReadFileText(path), NumberedLine(1, 1, 3) + NumberedLine(1, 2, 3));
}

// A line without its line end gets one, so the next line cannot run into it.
TEST(RecordFile, EndsEveryLine) {
  const TTempDir temp;
  const fs::path path = temp.Path() / "updates.jsonl";
  std::string error;
  ASSERT_TRUE(AppendRecordLine(path.string(), R"({"a":1})", error)) << error;
  EXPECT_EQ(ReadFileText(path), "{\"a\":1}\n");
}

// A power loss cut the last line short: readers skip it, and the next line starts on a line of
// its own, so the cut line spoils nothing after it.
TEST(RecordFile, ALineCutShortSpoilsNoOther) {
  const TTempDir temp;
  const fs::path path = temp.Path() / "updates.jsonl";
  const std::string whole = NumberedLine(1, 1, 10);
  WriteRaw(path, whole + whole.substr(0, 17));

  std::size_t nSkipped = 0;
  EXPECT_EQ(ReadRecordLines(path.string(), &nSkipped),
            std::vector<std::string>{whole.substr(0, whole.size() - 1)});
  EXPECT_EQ(nSkipped, 1U);

  std::string error;
  const std::string next = NumberedLine(1, 2, 10);
  ASSERT_TRUE(AppendRecordLine(path.string(), next, error)) << error;
  EXPECT_EQ(ReadFileText(path), whole + whole.substr(0, 17) + "\n" + next);
  const std::vector<std::string> lines = ReadRecordLines(path.string(), &nSkipped);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[1] + "\n", next);
  EXPECT_EQ(nSkipped, 1U);
}

// Only whole JSON objects are record lines: other JSON, two objects on a line, bad bytes in a text
// (a damaged disk block) are skipped and counted; white space around an object is no damage.
TEST(RecordFile, SkipsLinesThatAreNoObjects) {
  const TTempDir temp;
  const fs::path path = temp.Path() / "updates.jsonl";
  WriteRaw(path, "{\"n\":1}\n[1]\n\"text\"\n{\"n\":2} {}\n{\"n\":\"\xff\"}\n{\"n\":3}\r\n\n");
  std::size_t nSkipped = 0;
  EXPECT_EQ(ReadRecordLines(path.string(), &nSkipped),
            (std::vector<std::string>{R"({"n":1})", "{\"n\":3}\r"}));
  EXPECT_EQ(nSkipped, 4U);
}

TEST(RecordFile, ReadsNothingFromAMissingFile) {
  const TTempDir temp;
  std::size_t nSkipped = 7;
  EXPECT_TRUE(ReadRecordLines((temp.Path() / "none.jsonl").string(), &nSkipped).empty());
  EXPECT_EQ(nSkipped, 0U);
}

TEST(RecordFile, SaysWhyALineCannotBeWritten) {
  const TTempDir temp;
  WriteRaw(temp.Path() / "file", "x");
  std::string error;
  const fs::path underFile = temp.Path() / "file" / "updates.jsonl";
  EXPECT_FALSE(AppendRecordLine(underFile.string(), "{}\n", error));
  EXPECT_NE(error.find((temp.Path() / "file").string()), std::string::npos) << error;

  error.clear();
  fs::create_directories(temp.Path() / "folder");
  EXPECT_FALSE(AppendRecordLine((temp.Path() / "folder").string(), "{}\n", error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

// Appenders on other machines (a record on a network share) are kept apart by the file's lock,
// which every appender holds while it appends: a line waits until the holder has written its own.
TEST(RecordFile, AnAppendWaitsForTheHolderOfTheFilesLock) {
  const TTempDir temp;
  const fs::path path = temp.Path() / "updates.jsonl";
  std::ofstream(path) << R"({"n":0})"
                      << "\n";
  int ready[2] = {-1, -1};
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another appender: it holds the lock, tells so, and appends only after a while.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    const bool locked = fd >= 0 && fcntl(fd, F_SETLKW, &whole) == 0;
    const char byte = locked ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1 || !locked) _exit(1);
    usleep(300 * 1000);
    const std::string line = R"({"n":1})"
                             "\n";
    _exit(write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 'y');

  std::string error;
  EXPECT_TRUE(AppendRecordLine(path.string(), R"({"n":2})", error)) << error;
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadRecordLines(path.string()),
            (std::vector<std::string>{R"({"n":0})", R"({"n":1})", R"({"n":2})"}));
}

// Several programs append at the same time: each line stays whole and every line of every writer
// is there, in that writer's order. The lines are longer than a pipe's atomic size.
TEST(RecordFile, WritersAtTheSameTimeNeverMixTheirLines) {
  constexpr int kWriters = 6;
  constexpr int kLinesEach = 150;
  const TTempDir temp;
  const fs::path path = temp.Path() / "shared" / "updates.jsonl";
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int n = 0; n < kLinesEach; ++n) {
        std::string error;
        const auto padding = static_cast<std::size_t>((writer * 977 + n * 131) % 9000);
        if (!AppendRecordLine(path.string(), NumberedLine(writer, n, padding), error)) ++failures;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::size_t nSkipped = 0;
  const std::vector<std::string> lines = ReadRecordLines(path.string(), &nSkipped);
  EXPECT_EQ(nSkipped, 0U);
  ASSERT_EQ(lines.size(), std::size_t{kWriters * kLinesEach});
  std::map<int, int> nextOf;
  for (const std::string& line : lines) {
    const TJson value = TJson::parse(line, nullptr, false);
    ASSERT_TRUE(value.is_object()) << line;
    const int writer = value.value("writer", -1);
    const int n = value.value("n", -1);
    EXPECT_EQ(n, nextOf[writer]++) << "writer " << writer;
    EXPECT_EQ(line + "\n", NumberedLine(writer, n, value.value("pad", std::string()).size()));
  }
  EXPECT_EQ(nextOf.size(), std::size_t{kWriters});
}

// A device tree as the kernel lays it out: the class entry links to the tty below its device.
class FakeSysfs : public testing::Test {
 protected:
  fs::path Root() const { return FTemp.Path() / "sys"; }

  void Attr(const fs::path& folder, const char* name, const std::string& value) const {
    fs::create_directories(Root() / folder);
    std::ofstream(Root() / folder / name) << value << "\n";
  }

  // <class/tty/name> -> the tty folder; <tty>/device -> `device` (relative to the tty folder).
  void Tty(const std::string& name, const fs::path& ttyFolder, const fs::path& device) const {
    fs::create_directories(Root() / ttyFolder);
    fs::create_symlink(device, Root() / ttyFolder / "device");
    fs::create_directories(Root() / "class" / "tty");
    fs::create_symlink(fs::path("../..") / ttyFolder, Root() / "class" / "tty" / name);
  }

  // A USB serial adapter: device 1-2 (with a root hub above it), interface 1-2:1.0, port ttyUSB0.
  void UsbSerialAdapter(bool bWithSerial) const {
    const fs::path hub = "devices/pci0000:00/0000:00:14.0/usb1";
    Attr(hub, "idVendor", "1d6b");
    Attr(hub, "idProduct", "0002");
    Attr(hub, "serial", "0000:00:14.0");
    Attr(hub / "1-2", "idVendor", "0403");
    Attr(hub / "1-2", "idProduct", "6001");
    if (bWithSerial) Attr(hub / "1-2", "serial", "A10K7Q2X");
    Attr(hub / "1-2/1-2:1.0", "bInterfaceNumber", "00");
    Tty("ttyUSB0", hub / "1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0", "../../../ttyUSB0");
  }

  TTempDir FTemp;
};

TEST_F(FakeSysfs, UsbSerialAdapter) {
  UsbSerialAdapter(true);
  const TUsbIdentity expected{"0403", "6001", "A10K7Q2X", "1-2"};
  EXPECT_EQ(ReadUsbIdentity("/dev/ttyUSB0", Root().string()), expected);
  EXPECT_EQ(ReadUsbIdentity("ttyUSB0", Root().string()), expected);
}

TEST_F(FakeSysfs, AdapterWithoutSerialNumber) {
  UsbSerialAdapter(false);
  EXPECT_EQ(ReadUsbIdentity("/dev/ttyUSB0", Root().string()),
            (TUsbIdentity{"0403", "6001", std::nullopt, "1-2"}));
}

TEST_F(FakeSysfs, CdcAcmDevice) {
  const fs::path device = "devices/pci0000:00/0000:00:14.0/usb1/1-3";
  Attr(device, "idVendor", "2e8a");
  Attr(device, "idProduct", "000a");
  Attr(device, "serial", "E6614C311B7C9A30");
  Tty("ttyACM0", device / "1-3:1.0/tty/ttyACM0", "../../../1-3:1.0");
  EXPECT_EQ(ReadUsbIdentity("/dev/ttyACM0", Root().string()),
            (TUsbIdentity{"2e8a", "000a", "E6614C311B7C9A30", "1-3"}));
}

// A link with a stable name (as udev makes under /dev/serial/by-id) leads to the tty's own name.
TEST_F(FakeSysfs, PortGivenByALink) {
  UsbSerialAdapter(true);
  const fs::path dev = FTemp.Path() / "dev";
  fs::create_directories(dev / "serial" / "by-id");
  WriteRaw(dev / "ttyUSB0", "");
  const fs::path link = dev / "serial" / "by-id" / "usb-FTDI_FT232R_A10K7Q2X-if00-port0";
  fs::create_symlink("../../ttyUSB0", link);
  EXPECT_EQ(ReadUsbIdentity(link.string(), Root().string()),
            (TUsbIdentity{"0403", "6001", "A10K7Q2X", "1-2"}));
}

// A serial server's port is no device of this machine, even where its last part names a tty.
TEST_F(FakeSysfs, SerialServerPortHasNone) {
  UsbSerialAdapter(true);
  fs::create_symlink("ttyUSB0", Root() / "class" / "tty" / "ttyUSB0:4001");
  ASSERT_TRUE(ReadUsbIdentity("ttyUSB0:4001", Root().string()));
  for (const char* port : {"rfc2217://ttyUSB0:4001", "socket://ttyUSB0:4001"}) {
    EXPECT_EQ(ReadUsbIdentity(port, Root().string()), std::nullopt) << port;
  }
}

// A built-in UART, a pseudo-terminal, an unknown name, a missing tree: no identity. The walk up
// stops at the root of the tree, even where a folder above it looks like a USB device.
TEST_F(FakeSysfs, NoIdentityWithoutUsb) {
  Attr("..", "idVendor", "dead");
  Attr("..", "idProduct", "beef");
  Attr("devices/platform/serial8250", "driver_override", "(null)");
  Tty("ttyS0", "devices/platform/serial8250/tty/ttyS0", "../../../serial8250");
  fs::create_directories(Root() / "devices/virtual/tty/ptmx");
  for (const char* port : {"/dev/ttyS0", "/dev/pts/3", "/dev/ttyUSB9", ""}) {
    EXPECT_EQ(ReadUsbIdentity(port, Root().string()), std::nullopt) << port;
  }
  EXPECT_EQ(ReadUsbIdentity("/dev/ttyS0", (FTemp.Path() / "missing").string()), std::nullopt);
}

}  // namespace
