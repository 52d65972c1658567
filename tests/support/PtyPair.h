// A pseudo-terminal pair for tests that drive the far side of a real port: the code under test
// opens SlavePath() as its serial port, the test reads and writes the master side.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class PtyPair {
 public:
  using Bytes = std::vector<std::uint8_t>;

  // Opens a new pair; throws std::system_error when the system has none to give.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  // Device path of the slave side, for example /dev/pts/3.
  const std::string& SlavePath() const { return slavePath_; }
  // The master descriptor (-1 after CloseMaster).
  int MasterFd() const { return master_; }

  // Writes all bytes to the port's input; false on failure or when `timeout` passes first.
  bool Write(const Bytes& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  bool Write(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // Reads what the port wrote until n bytes are in or `timeout` passes; returns what came. Returns
  // early when the port side, once opened, has been closed again.
  Bytes Read(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(2));
  // The far side hangs up: the slave sees the device go away.
  void CloseMaster();

 private:
  int master_ = -1;
  std::string slavePath_;
};
