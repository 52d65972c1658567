/*
 * Runs the real worker against a simulated logger, without a serial port or real waiting. Each
 * write of the worker goes through Answer to the logger, whose reply returns through the fake
 * port. Time is a counter that only writes and pauses advance. Writes, pauses and notifications
 * land in one log in the order they happen, and the query methods filter that log. The free
 * functions at the end build and recognise frames and HEX lines for the tests.
 */
#include "tests/update/SequenceRig.h"

#include <cstdio>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "update/uTravikCommThread.h"

namespace {
constexpr std::int64_t kUsPerMs = 1000;
// Every write moves the clock on a little, as a real line would.
constexpr std::int64_t kWriteUs = 1000;
}  // namespace

// The responder keeps a pointer to this rig, so the rig must stay at its address while the port is
// in use.
SequenceRig::SequenceRig(TSimSettings settings) : logger_(settings) {
  port_.SetResponder([this](const Bytes& written) { return Answer(written); });
}

// Returns the worker's closing notification. Neither log nor clock is reset, so a second run on
// the same rig appends to the first.
SequenceRig::Note SequenceRig::Run(std::int32_t cmd) {
  TWorkerEnv env;
  env.openPort = port_.Opener();
  // Replaces sleeping: the pause is logged and the clock jumps, so a pause of 50 ms adds 50000 us
  // at once.
  env.sleep = [this](int ms) {
    log_.push_back({Event::Kind::kPause, {}, ms, {}});
    nowUs_ += ms * kUsPerMs;
  };
  TTravikCommThread worker(*this, cmd, "ttyS7", std::move(env));
  return worker.Execute();
}

void SequenceRig::Post(int code, int value) {
  // Logged before the hook runs, so a hook that searches the log already finds this notification.
  log_.push_back({Event::Kind::kNote, {}, 0, {code, value}});
  if (onNote) onNote(code, value);
}

SequenceRig::Bytes SequenceRig::Answer(const Bytes& written) {
  log_.push_back({Event::Kind::kWrite, written, 0, {}});
  // The clock moves before the logger is fed, so that it sees the write at its new time.
  nowUs_ += kWriteUs;
  Bytes answer;
  for (const TSimEvent& event : logger_.Feed(written, nowUs_)) {
    if (event.eKind == TSimEvent::TKind::kAnswer) {
      answer.insert(answer.end(), event.bytes.begin(), event.bytes.end());
    }
  }
  // The filter is called even when the logger gave no answer, so a test can invent, alter or drop
  // one.
  return answerFilter ? answerFilter(written, std::move(answer)) : answer;
}

std::vector<SequenceRig::Note> SequenceRig::Notes() const {
  std::vector<Note> notes;
  for (const Event& e : log_) {
    if (e.eKind == Event::Kind::kNote && e.note.first != Notify::kProgress) notes.push_back(e.note);
  }
  return notes;
}

std::vector<int> SequenceRig::Progress() const {
  std::vector<int> values;
  for (const Event& e : log_) {
    if (e.eKind == Event::Kind::kNote && e.note.first == Notify::kProgress) {
      values.push_back(e.note.second);
    }
  }
  return values;
}

std::vector<SequenceRig::Bytes> SequenceRig::Writes() const {
  std::vector<Bytes> writes;
  for (const Event& e : log_) {
    if (e.eKind == Event::Kind::kWrite) writes.push_back(e.bytes);
  }
  return writes;
}

std::vector<std::string> SequenceRig::Lines() const {
  std::vector<std::string> lines;
  for (const Bytes& w : Writes()) {
    // The leading colon tells HEX lines from binary frames; the check for empty comes first
    // because w[0] needs a byte.
    if (!w.empty() && w[0] == ':') lines.emplace_back(w.begin(), w.end());
  }
  return lines;
}

std::vector<std::string> SequenceRig::DataLines() const {
  std::vector<std::string> lines;
  for (const std::string& line : Lines()) {
    if (line.size() == kDataLineChars) lines.push_back(line);
  }
  return lines;
}

std::vector<int> SequenceRig::Pauses() const {
  std::vector<int> pauses;
  for (const Event& e : log_) {
    if (e.eKind == Event::Kind::kPause) pauses.push_back(e.iMs);
  }
  return pauses;
}

// Gives the position in the whole log, not among the writes, so it can be compared with
// IndexOfNote to check order. The first match counts, and -1 means none.
int SequenceRig::IndexOfWrite(const Bytes& bytes) const {
  for (std::size_t i = 0; i < log_.size(); ++i) {
    if (log_[i].eKind == Event::Kind::kWrite && log_[i].bytes == bytes) return static_cast<int>(i);
  }
  return -1;
}

int SequenceRig::IndexOfWrite(const std::string& line) const {
  return IndexOfWrite(Bytes(line.begin(), line.end()));
}

int SequenceRig::IndexOfNote(Note note) const {
  for (std::size_t i = 0; i < log_.size(); ++i) {
    if (log_[i].eKind == Event::Kind::kNote && log_[i].note == note) return static_cast<int>(i);
  }
  return -1;
}

// Builds the logger's answer to a command by setting its top bit: 0x12 is answered with 0x92.
SequenceRig::Bytes Frame(std::uint8_t cmd, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3,
                         std::uint8_t p4, std::uint8_t p5, std::uint8_t p6) {
  return AnswerFrame(static_cast<std::uint8_t>(cmd | 0x80), p1, p2, p3, p4, p5, p6);
}

SequenceRig::Bytes AnswerFrame(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3,
                               std::uint8_t b4, std::uint8_t b5, std::uint8_t b6) {
  SequenceRig::Bytes frame{b0, b1, b2, b3, b4, b5, b6};
  // The checksum covers the seven bytes before it and makes the frame eight bytes long.
  frame.push_back(Crc8(frame.data(), 7));
  return frame;
}

// Builds an Intel HEX record without a line end. Address 0, type 1 and no data sum to 1, so the
// checksum is FF and the line is ":00000001FF". The length field is one byte, so data may hold at
// most 255 bytes.
std::string RecordLine(std::uint16_t address, std::uint8_t type,
                       const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                  static_cast<std::uint8_t>(address >> 8),
                                  static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(-sum & 0xFF));
  std::string line = ":";
  char pair[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
  }
  return line;
}

// Fills 64 bytes by counting up from the seed, wrapping after 0xFF, so different seeds give
// different lines.
std::string DataLine(std::uint16_t block, std::uint8_t seed) {
  std::vector<std::uint8_t> data(64);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(seed + i);
  return RecordLine(block, 0, data);
}

// Leaves out the last line of the image.
std::vector<std::string> EmbeddedDataLines() {
  return {EmbeddedImageLines, EmbeddedImageLines + kEmbeddedImageLineCount - 1};
}

// After the colon come two digits of length, four of address and two of type, so the type is at 7.
// Checking the size first keeps substr within the line.
bool IsDataLine(const std::string& line) {
  return line.size() == kDataLineChars && line.starts_with(":40") && line.substr(7, 2) == "00";
}

bool IsVectorTableLine(const std::string& line) {
  return IsDataLine(line) && line.substr(3, 4) == "03DF";
}
