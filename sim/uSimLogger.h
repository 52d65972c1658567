// The simulated Travik logger: the logger's side of the serial protocol as a state machine.
//
// Feed it the bytes the tool wrote, in chunks split anywhere, together with the time they arrived;
// it returns what the logger does: the messages it took in, the bytes it threw away, the answers it
// sends (each after a delay) and the moments it vanishes or completes a programming. It does no
// I/O, starts no thread and reads no clock: time comes in with every call, in microseconds on any
// monotonic scale that never goes back.
//
// What the logger understands (anything else gets no answer and changes nothing):
// - wake frame, 8 zero bytes: no answer;
// - identify, 81 00 00 00 00 00 00 CRC: answer 01 00 class(hi lo) version(hi lo) 00 CRC, where
//   class is the running firmware's class, or the boot-loader class while the boot loader runs;
// - enter boot loader, 82 81 00 G1 G2 00 00 CRC, no answer: a firmware of class 26151 starts its
//   boot loader at once; any other firmware, or a wrong guard, stays where it is;
// In the boot loader, request records of type 5 with one data byte, the sub-code:
// - 0x20 info request (not for class 0xC800): answer with 6 data bytes: platform, print, info
//   word, each high byte first;
// - 0x30 class request (not for class 0xC800): answer with 64 data bytes read at the address of
//   the request; the update class, low byte first, sits at the first address of the platform's
//   region 0 (counted in 64-byte blocks by class 0xC802), everything else reads 0xFF;
// - 0x31 (0x11 for class 0xC800) start programming: answer with 1 data byte;
// - every data record of 64 bytes after the start: stored, and echoed unchanged;
// - 0x33 (0x13 for class 0xC800) finish programming, no answer: the logger restarts and, after
//   kRestartUs, runs the programmed firmware, which reports wRestartClass.
// In the firmware, the format commands (answer frames with byte 0 = 0x0A):
// - 8A 01 00.. format begin; 8A 06 00 b-low b-high G2 G1 format block b (only after a begin);
//   8A 03 00.. format status: answer byte 1 = 0x80 when the last block is done; 8A 02 00.. end;
// - closing frame 85 02 00 G1 G2 00 00 CRC, no answer.
//
// Framing: a message starts with 0x00 (wake frame), a byte with bit 7 set (command frame, 8
// bytes, must carry a correct CRC-8) or ":" (HEX line of 2L + 11 characters, upper-case digits).
// A byte that cannot start or continue a message is thrown away, and so is a partial message when
// nothing more arrives for kSilenceUs.
//
// Faults (TSimSettings): a reception the logger stays silent to has no effect, as if it was lost
// on the line; a refused command has no effect either. Data records are numbered from 0 in the
// order they arrive after a start record; a record that arrives again at once (a repeated try)
// keeps its number. The restart after a finish needs time to pass: a caller with a clock of its
// own moves it on by kRestartUs before it expects the firmware's answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Answers to the info request that the tool must reject.
enum class TGarbageInfo {
  kNone,
  kChecksum,  // a HEX line whose pairs do not sum to zero: each try of the tool fails
  kColon,     // pairs that sum to zero behind a first character other than ":": the parse fails
};

inline constexpr int kRefuseAll = 256;  // value of iRefuseCommand that refuses every command

struct TSimSettings {
  // What the logger reports.
  std::uint16_t wFirmwareClass = 0x6627;  // class of the firmware it runs at power-on
  std::uint16_t wBootClass = 0xC802;      // 0xC800, 0xC801 or 0xC802
  std::uint16_t wBootVersion = 0x0000;    // high byte major, low byte minor
  std::uint16_t wPlatform = 16;
  std::uint16_t wPrint = 18;
  std::uint16_t wInfo = 0;
  std::uint16_t wUpdateClass = 0x6627;
  std::uint16_t wRestartClass = 0x6627;  // class it reports after a finished programming
  bool bStartInBootLoader = false;
  // Line pacing: 0 = none; otherwise every character it receives and sends takes 10 bits at this
  // rate.
  int iBaud = 0;

  // Faults.
  bool bNeverAnswer = false;        // takes nothing in, answers nothing
  int iSilentTries = 0;             // stays silent to the first N receptions of a message
  int iRefuseCommand = -1;          // answers of this command carry bit 0x20; kRefuseAll
  int iBadCrcAnswers = 0;           // the first K answer frames carry a wrong CRC
  int iCorruptEchoRecord = -1;      // the echo of data record K differs in one data byte...
  bool bCorruptEchoAlways = false;  // ...every time, instead of the first time only
  bool bNeverFinishFormat = false;  // a format block is never reported done
  TGarbageInfo eGarbageInfo = TGarbageInfo::kNone;
  int iVanishAfterRecord = -1;     // after echoing data record K the logger is gone (once)
  std::int64_t iSlowAnswerUs = 0;  // every answer leaves this much later
};

struct TSimEvent {
  enum class TKind {
    kReceived,    // bytes: a complete message the logger took in (understood or not)
    kDropped,     // bytes: thrown away while looking for a message
    kAnswer,      // bytes: to send once delayUs have passed after the call's time
    kVanish,      // the logger goes away once delayUs have passed (after the answers before it)
    kProgrammed,  // a programming was finished: the image is complete
  };
  TKind eKind;
  std::vector<std::uint8_t> bytes;
  std::int64_t delayUs = 0;
};

using TSimBlock = std::array<std::uint8_t, 64>;

class TSimLogger {
 public:
  static constexpr std::int64_t kSilenceUs = 50'000;
  static constexpr std::int64_t kRestartUs = 300'000;

  explicit TSimLogger(TSimSettings settings);

  // Takes in bytes that arrived at nowUs and returns what the logger does, in order.
  std::vector<TSimEvent> Feed(std::span<const std::uint8_t> bytes, std::int64_t nowUs);
  std::vector<TSimEvent> Feed(std::string_view chars, std::int64_t nowUs);

  // Power comes back after the logger vanished: it runs its boot loader and keeps nothing of the
  // interrupted programming (neither the blocks nor the records).
  void PowerOn();

  // Programmed blocks: address field of the data record -> its 64 data bytes.
  const std::map<std::uint16_t, TSimBlock>& Blocks() const { return FBlocks; }
  // The data records taken in since the last start record, in order of arrival, repeats included.
  const std::vector<std::string>& Records() const { return FRecords; }
  // The programmed blocks as HEX data records, in ascending order of their addresses.
  std::vector<std::string> ImageLines() const;
  // Format blocks in the order their frames arrived, and the number of closing frames.
  const std::vector<std::uint16_t>& FormattedBlocks() const { return FFormatted; }
  int ClosingFrames() const { return FiClosingFrames; }
  // True while the boot loader runs (as seen at the time of the last call).
  bool InBootLoader() const { return FMode == TMode::kBootLoader; }
  bool Gone() const { return FMode == TMode::kGone; }

 private:
  enum class TMode { kFirmware, kBootLoader, kRestarting, kGone };

  void Parse(std::vector<TSimEvent>& events);
  void Drop(std::size_t n, std::vector<TSimEvent>& events);
  void Take(std::size_t n, std::vector<TSimEvent>& events);
  void HandleFrame(const std::vector<std::uint8_t>& frame, std::vector<TSimEvent>& events);
  void HandleLine(const std::string& line, std::vector<TSimEvent>& events);
  void HandleFormat(const std::vector<std::uint8_t>& frame, std::vector<TSimEvent>& events);
  void HandleData(const std::string& line, std::uint16_t address,
                  std::span<const std::uint8_t> data, std::vector<TSimEvent>& events);
  // False when this reception of the current message is one the logger stays silent to.
  bool Hears() const;
  void SendFrame(std::uint8_t cmd, std::array<std::uint8_t, 6> data,
                 std::vector<TSimEvent>& events);
  void SendRecord(std::uint16_t address, std::uint8_t type, std::span<const std::uint8_t> data,
                  std::vector<TSimEvent>& events);
  void Send(std::vector<std::uint8_t> bytes, std::vector<TSimEvent>& events);
  std::int64_t LineUs(std::size_t chars) const;
  std::uint16_t ClassAddress() const;

  TSimSettings FSettings;
  TMode FMode;
  std::uint16_t FwFirmwareClass;
  std::int64_t FRestartAtUs = 0;

  // Input and time.
  std::vector<std::uint8_t> FPending;
  std::int64_t FNowUs = 0;
  std::int64_t FLastInputUs = 0;
  std::int64_t FHeadUs = 0;    // arrival of the first byte in FPending
  std::int64_t FRxFreeUs = 0;  // pacing: when the line toward the logger is free again
  std::int64_t FTxFreeUs = 0;  // pacing: when the line toward the tool is free again
  std::int64_t FMessageDoneUs = 0;

  // Repeats of one message.
  std::vector<std::uint8_t> FLastMessage;
  int FiReceptions = 0;

  // Programming.
  bool FbProgramming = false;
  std::map<std::uint16_t, TSimBlock> FBlocks;
  std::vector<std::string> FRecords;
  std::string FLastDataLine;
  int FiRecordIndex = -1;
  bool FbEchoCorrupted = false;
  bool FbVanished = false;

  // Format.
  bool FbFormatOpen = false;
  bool FbBlockPending = false;
  std::vector<std::uint16_t> FFormatted;
  int FiClosingFrames = 0;

  int FiBadCrcLeft;
};

// The logger's frame check: CRC-8/MAXIM-DOW.
std::uint8_t SimCrc8(std::span<const std::uint8_t> bytes);
// One HEX record line: ":" L address type data checksum, upper-case digits.
std::string SimHexLine(std::uint16_t address, std::uint8_t type,
                       std::span<const std::uint8_t> data);
