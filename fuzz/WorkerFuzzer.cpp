// The update worker against a logger whose line the input spoils.
//
// The logger is the simulated logger's protocol engine; between it and the worker sits a line
// that, steered by the input, loses, cuts, bends or replaces what passes, fails port calls, pulls
// the plug or sets the cancel flag. The worker runs whole jobs through Execute with instant pauses,
// repeated after "repeat" outcomes as the window does, and then once more on a clean line.
//
// Properties:
// - every job ends with exactly one final outcome (0, 10 with a known error code, or 13), posts
//   no final notification itself, closes its port and makes a bounded number of port calls;
// - a job reports success only when the logger holds the whole image and runs it (and, when the
//   format was asked, has formatted every block);
// - the vector-table block is written only after every other record was written and the last
//   echo came back unchanged; the memory format is only sent when asked for, to a programmed
//   logger;
// - whatever the spoiled jobs left behind, a job on a clean line updates the logger completely.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "fuzz/FuzzCheck.h"
#include "link/uGlobals.h"
#include "sim/uSimLogger.h"
#include "update/uTravikCommThread.h"

namespace {

constexpr int kCmd = 7;
constexpr int kMaxSpoiledJobs = 4;  // the window repeats after 13 and 44; a few are enough
// A job makes about 1,100 port calls for an update and 4,100 more for a format; twenty polls of
// five tries for every block of a format that never finishes stay below this.
constexpr long kMaxPortCallsPerJob = 1'000'000;
constexpr std::int64_t kUsPerMs = 1000;
constexpr int kImageDataLines = kEmbeddedImageLineCount - 1;
constexpr std::uint8_t kFormatCommand = 0x8A;

// What the input does to one port call. Zero, and an exhausted input, mean a clean line.
enum class TWriteFault { kNone, kLost, kShort, kFail };
enum class TReadFault { kNone, kBitFlip, kCut, kSilence, kGarbage, kFail, kCancel, kPowerCycle };

TWriteFault WriteFault(std::uint8_t c) {
  if (c < 0xF0) return TWriteFault::kNone;
  if (c < 0xF8) return TWriteFault::kLost;
  if (c < 0xFC) return TWriteFault::kShort;
  return TWriteFault::kFail;
}

TReadFault ReadFault(std::uint8_t c) {
  if (c < 0x80) return TReadFault::kNone;
  if (c < 0x90) return TReadFault::kBitFlip;
  if (c < 0xA0) return TReadFault::kCut;
  if (c < 0xB0) return TReadFault::kSilence;
  if (c < 0xB8) return TReadFault::kGarbage;
  if (c < 0xC0) return TReadFault::kFail;
  if (c < 0xC8) return TReadFault::kCancel;
  if (c < 0xD0) return TReadFault::kPowerCycle;
  return TReadFault::kNone;
}

bool IsDataLine(const std::string& line) {
  return line.size() == 139 && line.compare(0, 3, ":40") == 0 && line.compare(7, 2, "00") == 0;
}

bool IsVectorLine(const std::string& line) {
  return IsDataLine(line) && line.compare(3, 4, "03DF") == 0;
}

std::vector<std::string> EmbeddedDataLines() {
  return {EmbeddedImageLines, EmbeddedImageLines + kImageDataLines};
}

// The line between worker and logger, with what it has seen during the current job.
struct TLine {
  TLine(const std::uint8_t* data, std::size_t size, TSimSettings settings)
      : input(data), left(size), logger(settings) {}

  std::uint8_t Next() {
    if (clean || left == 0) return 0;
    --left;
    return *input++;
  }

  void Deliver(std::span<const std::uint8_t> bytes) {
    for (const TSimEvent& event : logger.Feed(bytes, nowUs)) {
      if (event.eKind == TSimEvent::TKind::kAnswer) {
        answers.insert(answers.end(), event.bytes.begin(), event.bytes.end());
      } else if (event.eKind == TSimEvent::TKind::kVanish) {
        gone = true;
      }
    }
  }

  // Between jobs: a logger that went away comes back in its boot loader; the job's record clears.
  void NextJob() {
    if (gone) logger.PowerOn();
    gone = false;
    answers.clear();
    calls = 0;
    dataWritten.clear();
    lastDataLine.clear();
    lastEchoUnchanged = false;
    formatSeen = false;
  }

  const std::uint8_t* input;
  std::size_t left;
  bool clean = false;
  bool forged = false;  // an answer was made up from the input: it may pass every check
  TSimLogger logger;
  std::int64_t nowUs = 0;
  std::deque<std::uint8_t> answers;
  bool gone = false;
  int openPorts = 0;
  long calls = 0;
  std::set<std::string> dataWritten;
  std::string lastDataLine;
  bool lastEchoUnchanged = false;
  bool formatSeen = false;
};

class TFuzzPort : public ISerialPort {
 public:
  explicit TFuzzPort(TLine& line) : line_(line) { ++line_.openPorts; }
  ~TFuzzPort() override { --line_.openPorts; }
  TFuzzPort(const TFuzzPort&) = delete;
  TFuzzPort& operator=(const TFuzzPort&) = delete;

  bool ClearErrors() override {
    Count();
    return true;
  }

  bool Purge() override {
    Count();
    line_.answers.clear();
    return true;
  }

  bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) override {
    Count();
    const std::string text(data, data + n);
    CheckOrder(text);
    written = n;
    switch (WriteFault(line_.Next())) {
      case TWriteFault::kFail:
        return false;
      case TWriteFault::kLost:
        return true;
      case TWriteFault::kShort:
        written = n / 2;
        break;
      case TWriteFault::kNone:
        break;
    }
    line_.nowUs += static_cast<std::int64_t>(written) * kUsPerMs;
    if (!line_.gone) line_.Deliver(std::span(data, written));
    return true;
  }

  bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) override {
    Count();
    if (line_.gone) return false;
    std::vector<std::uint8_t> bytes(
        line_.answers.begin(),
        line_.answers.begin() + static_cast<std::ptrdiff_t>(std::min(n, line_.answers.size())));
    line_.answers.erase(line_.answers.begin(),
                        line_.answers.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
    const std::uint8_t control = line_.Next();
    switch (ReadFault(control)) {
      case TReadFault::kNone:
        break;
      case TReadFault::kBitFlip:
        if (!bytes.empty()) bytes[line_.Next() % bytes.size()] ^= 1u << (control & 7u);
        break;
      case TReadFault::kCut:
        bytes.resize(bytes.size() * (control & 0x0Fu) / 16);
        break;
      case TReadFault::kSilence:
        bytes.clear();
        break;
      case TReadFault::kGarbage:
        bytes.clear();
        for (std::size_t count = line_.Next(); count > 0 && bytes.size() < n && line_.left > 0;
             --count) {
          bytes.push_back(line_.Next());
        }
        line_.forged = true;
        break;
      case TReadFault::kFail:
        return false;
      case TReadFault::kCancel:
        bCancel = true;
        break;
      case TReadFault::kPowerCycle:
        line_.logger.PowerOn();
        bytes.clear();
        break;
    }
    if (!line_.lastDataLine.empty()) {
      line_.lastEchoUnchanged = std::string(bytes.begin(), bytes.end()) == line_.lastDataLine;
    }
    std::copy(bytes.begin(), bytes.end(), data);
    received = bytes.size();
    // A read that comes back short waited for its whole timeout.
    line_.nowUs +=
        (received < n ? kReadTimeoutBaseMs + static_cast<std::int64_t>(n) : 1) * kUsPerMs;
    return true;
  }

 private:
  void Count() { FUZZ_CHECK(++line_.calls <= kMaxPortCallsPerJob); }

  // What the worker writes, in the order it may write it.
  void CheckOrder(const std::string& text) {
    if (IsDataLine(text)) {
      if (IsVectorLine(text) && !line_.dataWritten.contains(text)) {
        FUZZ_CHECK(static_cast<int>(line_.dataWritten.size()) == kImageDataLines - 1);
        FUZZ_CHECK(line_.lastEchoUnchanged);
      }
      line_.dataWritten.insert(text);
      line_.lastDataLine = text;
      line_.lastEchoUnchanged = false;
      return;
    }
    if (!text.empty() && static_cast<std::uint8_t>(text[0]) == kFormatCommand &&
        !line_.formatSeen) {
      line_.formatSeen = true;
      FUZZ_CHECK(bFormatAfterUpdate);
      if (!line_.forged) {
        FUZZ_CHECK(!line_.logger.InBootLoader());
        FUZZ_CHECK(line_.logger.ImageLines() == EmbeddedDataLines());
      }
    }
  }

  TLine& line_;
};

class TCheckingSink : public INotificationSink {
 public:
  void Post(int code, int value) override {
    FUZZ_CHECK(code != Notify::kDone && code != Notify::kError && code != Notify::kRepeat);
    if (code == Notify::kProgress) FUZZ_CHECK(value >= 0 && value <= 99);
  }
};

bool KnownErrorCode(int code) {
  static const std::set<int> kCodes{Err::kPortNotReady,      Err::kPortIo,      Err::kCancelled,
                                    Err::kNoUpdateForLogger, Err::kRefused,     Err::kLastLineWrong,
                                    Err::kConversion,        Err::kProgramming, Err::kNotSuccessful,
                                    Err::kInvalidAnswer,     Err::kNoImage,     Err::kFormat,
                                    Err::kReadInfoOnly};
  return kCodes.contains(code);
}

// One job: the outcome, checked.
std::pair<int, int> RunJob(TLine& line) {
  line.NextJob();
  bCancel = false;
  TCheckingSink sink;
  TWorkerEnv env;
  env.openPort = [&line](const std::string&, int) -> TPortHandle {
    return std::make_unique<TFuzzPort>(line);
  };
  env.sleep = [&line](int ms) { line.nowUs += ms * kUsPerMs; };
  TTravikCommThread worker(sink, kCmd, "fuzz", env);
  const auto outcome = worker.Execute();
  const auto [code, value] = outcome;

  FUZZ_CHECK(line.openPorts == 0);
  FUZZ_CHECK(code == Notify::kDone || code == Notify::kError || code == Notify::kRepeat);
  if (code == Notify::kError) FUZZ_CHECK(KnownErrorCode(value));
  if (code != Notify::kError) FUZZ_CHECK(value == kCmd);
  if (code == Notify::kDone && !line.forged) {
    FUZZ_CHECK(!bReadInfoOnly);
    FUZZ_CHECK(line.logger.ImageLines() == EmbeddedDataLines());
    FUZZ_CHECK(!line.logger.InBootLoader());
    if (bFormatAfterUpdate) {
      const auto& formatted = line.logger.FormattedBlocks();
      FUZZ_CHECK(formatted.size() >= 1024);
      for (std::size_t i = 0; i < 1024; ++i)
        FUZZ_CHECK(formatted[formatted.size() - 1024 + i] == 1023 - i);
      FUZZ_CHECK(line.logger.ClosingFrames() > 0);
    }
  }
  if (!bFormatAfterUpdate) FUZZ_CHECK(line.logger.FormattedBlocks().empty());
  return outcome;
}

// The logger: a few kinds that the embedded image fits, and a few it does not; any of them may
// go away for good after echoing a chosen data record.
struct TLoggerKind {
  TSimSettings settings;
  bool bFits;
};

TLoggerKind LoggerKind(std::uint8_t choice) {
  constexpr int kVanishStep = 70;
  TSimSettings s;
  if (const int vanish = (choice >> 3) & 7; vanish != 0)
    s.iVanishAfterRecord = vanish * kVanishStep;
  switch (choice % 8) {
    case 1:
      s.wBootClass = kClassBL2;
      return {s, true};
    case 2:
      s.bStartInBootLoader = true;
      return {s, true};
    case 3:
      s.wBootClass = kClassBL2;
      s.bStartInBootLoader = true;
      return {s, true};
    case 4:
      s.wBootClass = kClassBL;
      return {s, false};
    case 5:
      s.wRestartClass = kClassBLFixedUpdate;
      return {s, false};
    case 6:
      s.bNeverFinishFormat = true;
      return {s, false};
    case 7:
      s.wBootVersion = 0x0100;
      return {s, false};
    default:
      return {s, true};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = size > 0 ? data[0] : 0;
  const std::uint8_t kind = size > 1 ? data[1] : 0;
  const std::size_t head = std::min<std::size_t>(size, 2);

  ResetGlobals();
  bFormatAfterUpdate = flags & 0x01;
  bReadInfoOnly = flags & 0x02;
  bCheckClass = !(flags & 0x04);
  bCheckPlatform = !(flags & 0x08);
  bCheckTargetModel = !(flags & 0x10);
  iSelectedImage = -1;
  const TLoggerKind logger = LoggerKind(kind);
  TLine line(data + head, size - head, logger.settings);

  // The spoiled jobs, repeated as the window repeats them.
  for (int job = 0; job < kMaxSpoiledJobs; ++job) {
    const auto [code, value] = RunJob(line);
    const bool repeat =
        code == Notify::kRepeat || (code == Notify::kError && value == Err::kProgramming);
    if (!repeat) break;
  }

  // Nothing lost: a clean line updates a logger that the image fits, whatever came before. A
  // logger set to go away may still do so once; then the next job must finish the update.
  if (logger.bFits && !line.forged) {
    line.clean = true;
    bReadInfoOnly = false;
    auto [code, value] = RunJob(line);
    if (line.gone) {
      FUZZ_CHECK(code == Notify::kError && value == Err::kPortIo);
      std::tie(code, value) = RunJob(line);
    }
    FUZZ_CHECK(code == Notify::kDone);
  }
  return 0;
}
