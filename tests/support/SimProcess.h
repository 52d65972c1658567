// travik-sim as a child process: started with chosen options, its port path read from its first
// line, stopped with SIGTERM and always reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

class SimProcess {
 public:
  // Starts `program` with `args`; throws std::runtime_error when it cannot be started or prints no
  // port path within a few seconds.
  SimProcess(const std::string& program, const std::vector<std::string>& args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The port side of its pseudo-terminal.
  const std::string& PortPath() const { return port_; }
  pid_t Pid() const { return pid_; }
  // Sends SIGTERM (unless it has ended by itself) and reaps it; returns its wait status. Safe to
  // call more than once.
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;  // read end of its standard output
  int status_ = 0;
  std::string port_;
};

// One line of a transcript written by travik-sim: "<ms> <direction> <hex pairs> |<ascii>|".
struct TranscriptEntry {
  double ms = 0;
  std::string direction;  // RX, TX, DROP, ...
  std::vector<std::uint8_t> bytes;
};

std::vector<TranscriptEntry> ReadTranscript(const std::string& path);
