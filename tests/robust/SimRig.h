// The update worker against the simulated logger's protocol engine on an in-memory port: every
// write reaches the logger at once and its answer is ready for the next read. Pauses are instant
// but move the logger's clock, so that it restarts while the worker waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/uSimLogger.h"
#include "tests/support/RecordingSink.h"
#include "tests/support/ScriptedPort.h"

class SimRig {
 public:
  explicit SimRig(TSimSettings settings = {});

  // Runs one job of the update worker to its end on this thread and returns its final
  // notification (code, value). Each job gets a fresh port and a fresh sink.
  std::pair<int, int> RunJob();

  TSimLogger& Logger() { return *logger_; }
  // Of the last job: the notifications posted during it, everything written, and the data
  // records written (64-byte records of type 0), in order, repeats included.
  std::vector<RecordingSink::Notification> Notifications() const;
  std::vector<ScriptedPort::Bytes> Writes() const;
  std::vector<std::string> DataLinesWritten() const;

 private:
  std::unique_ptr<TSimLogger> logger_;
  std::shared_ptr<std::int64_t> nowUs_ = std::make_shared<std::int64_t>(0);
  ScriptedPort port_;
  std::unique_ptr<RecordingSink> sink_;
};

// The embedded image's data records (without the end record).
std::vector<std::string> EmbeddedDataLines();
// A data record of the block that holds the vector table.
bool IsVectorTableLine(const std::string& line);
// Whether `line` is a 64-byte data record.
bool IsDataLine(const std::string& line);
