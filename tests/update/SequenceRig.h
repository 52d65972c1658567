// The update sequence against the simulated logger's protocol engine, in memory and on one thread:
// the worker's port answers every write with what the engine sends back, pauses are instant and
// move the engine's clock on, and writes, pauses and notifications land in one log in the order
// they happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "link/uNotificationSink.h"
#include "sim/uSimLogger.h"
#include "tests/support/ScriptedPort.h"

class SequenceRig : public INotificationSink {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Note = std::pair<int, int>;

  struct Event {
    enum class Kind { kWrite, kPause, kNote };
    Kind eKind;
    Bytes bytes;  // kWrite
    int iMs = 0;  // kPause
    Note note{};  // kNote
  };

  explicit SequenceRig(TSimSettings settings = {});

  // Runs one worker (TTravikCommThread) to its end on this thread; returns its final notification.
  Note Run(std::int32_t cmd = 0);
  // The same, with the log of earlier runs forgotten: what the rig reports afterwards is this
  // run's.
  Note RunJob(std::int32_t cmd = 0) {
    log_.clear();
    return Run(cmd);
  }

  // Called for every notification as it is posted (for example to cancel at a chosen point).
  std::function<void(int code, int value)> onNote;
  // May change what the logger answers to a write.
  std::function<Bytes(const Bytes& written, Bytes answer)> answerFilter;

  void Post(int code, int value) override;

  TSimLogger& Logger() { return logger_; }
  const std::vector<Event>& Log() const { return log_; }

  // Notifications without the progress percentages, in order.
  std::vector<Note> Notes() const;
  // The progress percentages, in order.
  std::vector<int> Progress() const;
  // Every write, in order; and those that are HEX lines, as text.
  std::vector<Bytes> Writes() const;
  std::vector<std::string> Lines() const;
  // Lines of 64 data bytes (the programmed records), in order.
  std::vector<std::string> DataLines() const;
  std::vector<int> Pauses() const;

  // Log position of the first write equal to `bytes`, or of the first notification `note`; -1 when
  // there is none.
  int IndexOfWrite(const Bytes& bytes) const;
  int IndexOfWrite(const std::string& line) const;
  int IndexOfNote(Note note) const;

 private:
  Bytes Answer(const Bytes& written);

  TSimLogger logger_;
  ScriptedPort port_;
  std::int64_t nowUs_ = 0;
  std::vector<Event> log_;
};

// Characters of a record line with 64 data bytes.
inline constexpr std::size_t kDataLineChars = 139;

// The embedded image's data records (without the end record).
std::vector<std::string> EmbeddedDataLines();
// Whether `line` is a record of 64 data bytes, and whether it is the vector-table block's.
bool IsDataLine(const std::string& line);
bool IsVectorTableLine(const std::string& line);

// A command frame as the tool sends it: command | 0x80, six parameters, CRC-8.
SequenceRig::Bytes Frame(std::uint8_t cmd, std::uint8_t p1 = 0, std::uint8_t p2 = 0,
                         std::uint8_t p3 = 0, std::uint8_t p4 = 0, std::uint8_t p5 = 0,
                         std::uint8_t p6 = 0);
// An answer frame of the logger with its CRC-8.
SequenceRig::Bytes AnswerFrame(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2 = 0,
                               std::uint8_t b3 = 0, std::uint8_t b4 = 0, std::uint8_t b5 = 0,
                               std::uint8_t b6 = 0);
// A data record of 64 bytes at `block`, its data bytes seed, seed + 1, ...
std::string DataLine(std::uint16_t block, std::uint8_t seed);
// Any record, built by hand.
std::string RecordLine(std::uint16_t address, std::uint8_t type,
                       const std::vector<std::uint8_t>& data);
