/*
 * Turns incoming bytes into messages, and messages into timed events. Feed first settles what the
 * passing of time has changed, then lets Parse split FPending: complete messages go to Take, junk
 * goes to Drop. Take works out when the message would have ended on the line, counts its repeats
 * and passes it to the line or frame handlers, whose answers leave through Send. The handlers rely
 * on FMessageDoneUs and FiReceptions, so they must run after Take has set them. FMode decides
 * which messages have an effect.
 */
#include "sim/uSimLogger.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "update/uTravikCommThread.h"

namespace {

constexpr std::uint8_t kCmdIdentify = 1;
constexpr std::uint8_t kCmdEnterBootLoader = 2;
constexpr std::uint8_t kCmdClose = 5;
constexpr std::uint8_t kCmdFormat = 10;
constexpr std::uint8_t kCommandBit = 0x80;
constexpr std::uint8_t kRefusalBit = 0x20;

constexpr std::uint8_t kFormatBegin = 1;
constexpr std::uint8_t kFormatEnd = 2;
constexpr std::uint8_t kFormatStatus = 3;
constexpr std::uint8_t kFormatBlock = 6;
constexpr std::uint8_t kFormatDone = 0x80;
constexpr unsigned kFormatBlockCount = 1024;

constexpr std::uint8_t kSubInfo = 0x20;
constexpr std::uint8_t kSubClass = 0x30;
constexpr std::uint8_t kSubStart = 0x31;
constexpr std::uint8_t kSubFinish = 0x33;
constexpr std::uint8_t kSubStartBL = 0x11;
constexpr std::uint8_t kSubFinishBL = 0x13;

constexpr std::uint8_t kTypeData = 0;
constexpr std::uint8_t kTypeRequest = 5;
constexpr std::size_t kFrameBytes = 8;
constexpr std::size_t kDataBytes = 64;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint16_t kBlockBytes = 64;

// Entry i is the CRC of the single byte i, worked out lowest bit first: a set low bit shifts right
// and XORs 0x8C, a clear one only shifts. For i = 1 the steps give 8C, 46, 23, 9D, C2, 61, BC and
// 5E, so entry 1 is 0x5E.
constexpr std::array<std::uint8_t, 256> MakeCrcTable() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint8_t crc = static_cast<std::uint8_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint8_t>((crc >> 1) ^ 0x8C)
                      : static_cast<std::uint8_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kCrcTable = MakeCrcTable();

bool IsHexDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}
// Valid only for characters that IsHexDigit accepts; there is no check here.
std::uint8_t DigitValue(std::uint8_t c) {
  return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}
// The byte that two upper-case digits at s[at], s[at + 1] stand for.
template <class TChars>
std::uint8_t PairValue(const TChars& s, std::size_t at) {
  return static_cast<std::uint8_t>(DigitValue(static_cast<std::uint8_t>(s[at])) * 16 +
                                   DigitValue(static_cast<std::uint8_t>(s[at + 1])));
}

struct TRecord {
  std::uint16_t wAddress;
  std::uint8_t type;
  std::vector<std::uint8_t> data;
};

// A framed line (":" and 2L + 10 upper-case digits) whose pairs sum to zero.
std::optional<TRecord> DecodeLine(const std::string& line) {
  // A line of 2L + 11 characters has L + 5 pairs after the colon: length, two for the address,
  // type, L data bytes and the checksum. With L = 1 that is 13 characters and 6 pairs.
  const std::size_t pairs = (line.size() - 1) / 2;
  std::uint8_t sum = 0;
  for (std::size_t k = 0; k < pairs; ++k)
    sum = static_cast<std::uint8_t>(sum + PairValue(line, 1 + 2 * k));
  // The sum wraps at 256, and the checksum pair is included, so an intact line ends at zero.
  if (sum != 0) return std::nullopt;
  TRecord record;
  record.wAddress = static_cast<std::uint16_t>(PairValue(line, 3) * 256 + PairValue(line, 5));
  record.type = PairValue(line, 7);
  // Data begins at pair 4, and the bound k + 1 < pairs leaves out the checksum. With 6 pairs only
  // pair 4 is taken.
  for (std::size_t k = 4; k + 1 < pairs; ++k) record.data.push_back(PairValue(line, 1 + 2 * k));
  return record;
}

std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// First byte address of region 0 of a platform's memory; 0 where it has none.
std::uint32_t Region0First(std::uint16_t platform) {
  switch (platform) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 9:
    case 10:
    case 0xFFFE:
      return 0x1000;
    case 8:
    case 11:
      return 0x1900;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
      return 0x1800;
    default:
      return 0;
  }
}

}  // namespace

std::uint8_t SimCrc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t b : bytes) crc = kCrcTable[crc ^ b];
  return crc;
}

// The length field is one byte, so data must not exceed 255 bytes.
std::string SimHexLine(std::uint16_t address, std::uint8_t type,
                       std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(data.size()),
                                  static_cast<std::uint8_t>(address >> 8),
                                  static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  // The checksum brings the sum of the bytes to zero modulo 256. For address 0, type 5 and the
  // data byte 0x20 the sum is 0x26, the checksum 0xDA and the line ":0100000520DA". A sum of 0
  // gives 0x100, which the cast turns into 0.
  bytes.push_back(static_cast<std::uint8_t>(0x100 - sum));
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string line = ":";
  for (std::uint8_t b : bytes) {
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
  }
  return line;
}

TSimLogger::TSimLogger(TSimSettings settings)
    : FSettings(settings),
      FMode(settings.bStartInBootLoader ? TMode::kBootLoader : TMode::kFirmware),
      FwFirmwareClass(settings.wFirmwareClass),
      FiBadCrcLeft(settings.iBadCrcAnswers) {}

std::vector<TSimEvent> TSimLogger::Feed(std::string_view chars, std::int64_t nowUs) {
  return Feed(std::span(reinterpret_cast<const std::uint8_t*>(chars.data()), chars.size()), nowUs);
}

std::vector<TSimEvent> TSimLogger::Feed(std::span<const std::uint8_t> bytes, std::int64_t nowUs) {
  std::vector<TSimEvent> events;
  FNowUs = nowUs;
  // The restart completes only when a call brings a late enough time; nothing runs in between.
  // This comes before parsing, so bytes arriving with that same call already meet the firmware.
  if (FMode == TMode::kRestarting && nowUs >= FRestartAtUs) {
    FMode = TMode::kFirmware;
    FwFirmwareClass = FSettings.wRestartClass;
  }
  // Must come before the new bytes are appended, or a stale partial message would be joined to
  // them. A gap of exactly kSilenceUs still counts as continuous.
  if (!FPending.empty() && nowUs - FLastInputUs > kSilenceUs) Drop(FPending.size(), events);
  // An empty call is a pure time step: it can finish a restart or drop a stale partial message.
  if (bytes.empty()) return events;
  if (FPending.empty()) FHeadUs = nowUs;
  FPending.insert(FPending.end(), bytes.begin(), bytes.end());
  FLastInputUs = nowUs;
  Parse(events);
  return events;
}

// Each pass must either consume at least one byte or return to wait for more; a branch that does
// neither would loop forever.
void TSimLogger::Parse(std::vector<TSimEvent>& events) {
  while (!FPending.empty()) {
    const std::uint8_t first = FPending[0];
    if (first == ':') {
      // A HEX line: every character after the colon must be an upper-case digit; the first pair
      // gives the length.
      std::size_t i = 1;
      // Three characters are enough to read the length pair; then the real total is known. A
      // length of 0x40 gives 2 * 64 + 11 = 139 characters.
      std::size_t total = 3;
      while (i < FPending.size() && i < total && IsHexDigit(FPending[i])) {
        ++i;
        if (i == 3) total = 2 * std::size_t{PairValue(FPending, 1)} + 11;
      }
      if (i == total) {
        Take(total, events);
      } else if (i < FPending.size()) {
        // The offending character itself stays in FPending, because it may start the next message,
        // such as a new ":".
        Drop(i, events);
      } else {
        return;
      }
    } else if (first == 0x00) {
      // A wake frame: eight zero bytes; a non-zero byte among them ends the hope.
      const auto end =
          FPending.begin() + static_cast<std::ptrdiff_t>(std::min(kFrameBytes, FPending.size()));
      const auto nonZero =
          std::find_if(FPending.begin(), end, [](std::uint8_t b) { return b != 0; });
      if (nonZero != end) {
        // Only the zeros are dropped; the non-zero byte is examined as a possible start in the
        // next pass.
        Drop(static_cast<std::size_t>(nonZero - FPending.begin()), events);
      } else if (FPending.size() >= kFrameBytes) {
        Take(kFrameBytes, events);
      } else {
        return;
      }
    } else if (first & kCommandBit) {
      if (FPending.size() < kFrameBytes) return;
      if (SimCrc8(std::span(FPending.data(), kFrameBytes - 1)) == FPending[kFrameBytes - 1]) {
        Take(kFrameBytes, events);
      } else {
        // On a wrong CRC only the first byte goes, so that a real message beginning within the
        // other seven is still found.
        Drop(1, events);
      }
    } else {
      Drop(1, events);
    }
  }
}

// Junk dropped in several steps is joined into one event as long as no other event comes between.
void TSimLogger::Drop(std::size_t n, std::vector<TSimEvent>& events) {
  if (events.empty() || events.back().eKind != TSimEvent::TKind::kDropped) {
    events.push_back({TSimEvent::TKind::kDropped, {}, 0});
  }
  auto& dropped = events.back().bytes;
  dropped.insert(dropped.end(), FPending.begin(),
                 FPending.begin() + static_cast<std::ptrdiff_t>(n));
  FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(n));
}

void TSimLogger::Take(std::size_t n, std::vector<TSimEvent>& events) {
  std::vector<std::uint8_t> message(FPending.begin(),
                                    FPending.begin() + static_cast<std::ptrdiff_t>(n));
  FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(n));
  // With pacing, a message starts on the line when its first byte arrived or when the previous
  // message is through, whichever is later. Bytes handed over in one chunk thus still take their
  // full line time one after the other.
  FMessageDoneUs = std::max(FRxFreeUs, FHeadUs) + LineUs(n);
  FRxFreeUs = FMessageDoneUs;
  // What is left in FPending is treated as having arrived with the current call.
  FHeadUs = FNowUs;
  events.push_back({TSimEvent::TKind::kReceived, message, 0});

  // A repeat means the same bytes directly after each other; a different message in between, even
  // a wake frame, starts the count again.
  if (message == FLastMessage) {
    ++FiReceptions;
  } else {
    FLastMessage = message;
    FiReceptions = 1;
  }
  // The kReceived event and the count come before this test, so a silent, restarting or vanished
  // logger still reports what reached it.
  if (FSettings.bNeverAnswer || FMode == TMode::kGone || FMode == TMode::kRestarting) return;
  if (message[0] == ':') {
    HandleLine(std::string(message.begin(), message.end()), events);
  } else {
    HandleFrame(message, events);
  }
}

bool TSimLogger::Hears() const {
  // With iSilentTries = 2, receptions 1 and 2 get silence and the third is heard; with 0 the first
  // one is.
  return FiReceptions > FSettings.iSilentTries;
}

void TSimLogger::HandleFrame(const std::vector<std::uint8_t>& frame,
                             std::vector<TSimEvent>& events) {
  if (frame[0] == 0x00) return;  // wake frame
  // Answers carry the command without bit 7, so the bare number serves both for the comparisons
  // and for SendFrame.
  const std::uint8_t cmd = frame[0] & static_cast<std::uint8_t>(~kCommandBit);
  const std::array<std::uint8_t, 6> params{frame[1], frame[2], frame[3],
                                           frame[4], frame[5], frame[6]};
  const bool bFirmware = FMode == TMode::kFirmware;
  // The parameters are compared as a whole, so one deviating byte makes the frame unknown and
  // leaves it unanswered.
  if (cmd == kCmdIdentify && params == std::array<std::uint8_t, 6>{}) {
    if (!Hears()) return;
    const std::uint16_t wClass = bFirmware ? FwFirmwareClass : FSettings.wBootClass;
    SendFrame(cmd,
              {0, static_cast<std::uint8_t>(wClass >> 8), static_cast<std::uint8_t>(wClass & 0xFF),
               static_cast<std::uint8_t>(FSettings.wBootVersion >> 8),
               static_cast<std::uint8_t>(FSettings.wBootVersion & 0xFF), 0},
              events);
  } else if (cmd == kCmdEnterBootLoader &&
             params == std::array<std::uint8_t, 6>{0x81, 0, G1, G2, 0, 0}) {
    // Neither this command nor the closing frame asks Hears, so iSilentTries does not delay them.
    if (bFirmware && FwFirmwareClass == kClassTravik) FMode = TMode::kBootLoader;
  } else if (cmd == kCmdClose && params == std::array<std::uint8_t, 6>{2, 0, G1, G2, 0, 0}) {
    if (bFirmware) {
      ++FiClosingFrames;
      FbFormatOpen = false;
    }
  } else if (cmd == kCmdFormat && bFirmware) {
    HandleFormat(frame, events);
  }
}

void TSimLogger::HandleFormat(const std::vector<std::uint8_t>& frame,
                              std::vector<TSimEvent>& events) {
  const std::uint8_t sub = frame[1];
  const bool bZeros =
      std::all_of(frame.begin() + 2, frame.begin() + 7, [](std::uint8_t b) { return b == 0; });
  // The low byte comes first: 0x2C, 0x01 is block 300. Numbers from 1024 up are not understood.
  const unsigned block = frame[3] + 256u * frame[4];
  const bool bUnderstood =
      (sub == kFormatBlock && frame[2] == 0 && frame[5] == G2 && frame[6] == G1 && FbFormatOpen &&
       block < kFormatBlockCount) ||
      ((sub == kFormatBegin || sub == kFormatEnd || sub == kFormatStatus) && bZeros);
  if (!bUnderstood || !Hears()) return;
  // A refused command skips the switch and so leaves the format state alone, but it is still
  // answered, with status 0 and the refusal bit that SendFrame sets.
  const bool bRefused =
      FSettings.iRefuseCommand == kCmdFormat || FSettings.iRefuseCommand == kRefuseAll;
  std::uint8_t status = 0;
  if (!bRefused) {
    switch (sub) {
      case kFormatBegin:
        FbFormatOpen = true;
        FbBlockPending = false;
        break;
      case kFormatBlock:
        FFormatted.push_back(static_cast<std::uint16_t>(block));
        // Normally the block counts as done at once, so the next status request reports
        // kFormatDone; with bNeverFinishFormat it stays pending until another begin or PowerOn.
        FbBlockPending = FSettings.bNeverFinishFormat;
        break;
      case kFormatStatus:
        status = FbBlockPending ? 0 : kFormatDone;
        break;
      // Only kFormatEnd gets here, as the check above admits no other sub-code.
      default:
        FbFormatOpen = false;
        break;
    }
  }
  SendFrame(kCmdFormat, {status, 0, 0, 0, 0, 0}, events);
}

void TSimLogger::HandleLine(const std::string& line, std::vector<TSimEvent>& events) {
  const auto record = DecodeLine(line);
  if (!record || FMode != TMode::kBootLoader) return;
  // This boot-loader class has its own start and finish codes and knows neither the info nor the
  // class request.
  const bool bFirstBootLoader = FSettings.wBootClass == kClassBL;
  if (record->type == kTypeData && record->data.size() == kDataBytes) {
    // A data record outside a programming is dropped silently: no echo, nothing stored.
    if (FbProgramming) HandleData(line, record->wAddress, record->data, events);
    return;
  }
  if (record->type != kTypeRequest || record->data.size() != 1) return;
  const std::uint8_t sub = record->data[0];
  if (sub == kSubInfo && !bFirstBootLoader) {
    if (!Hears()) return;
    const std::array<std::uint8_t, 6> info{static_cast<std::uint8_t>(FSettings.wPlatform >> 8),
                                           static_cast<std::uint8_t>(FSettings.wPlatform & 0xFF),
                                           static_cast<std::uint8_t>(FSettings.wPrint >> 8),
                                           static_cast<std::uint8_t>(FSettings.wPrint & 0xFF),
                                           static_cast<std::uint8_t>(FSettings.wInfo >> 8),
                                           static_cast<std::uint8_t>(FSettings.wInfo & 0xFF)};
    std::string answer = SimHexLine(record->wAddress, kTypeData, info);
    // A final "0" becomes "1" and any other digit "0", so the checksum surely changes while the
    // line stays well-formed.
    if (FSettings.eGarbageInfo == TGarbageInfo::kChecksum)
      answer.back() = answer.back() == '0' ? '1' : '0';
    if (FSettings.eGarbageInfo == TGarbageInfo::kColon) answer.front() = '?';
    Send(Bytes(answer), events);
  } else if (sub == kSubClass && !bFirstBootLoader) {
    if (!Hears()) return;
    std::array<std::uint8_t, kDataBytes> memory;
    memory.fill(kErased);
    // At any other address the answer is still a full block, but of erased bytes only.
    if (record->wAddress == ClassAddress()) {
      memory[0] = static_cast<std::uint8_t>(FSettings.wUpdateClass & 0xFF);
      memory[1] = static_cast<std::uint8_t>(FSettings.wUpdateClass >> 8);
    }
    SendRecord(record->wAddress, kTypeData, memory, events);
  } else if (sub == (bFirstBootLoader ? kSubStartBL : kSubStart)) {
    if (!Hears()) return;
    // A repeated start record begins afresh: the record list is emptied and numbering returns to
    // -1, so the next data record is number 0.
    FbProgramming = true;
    FRecords.clear();
    FLastDataLine.clear();
    FiRecordIndex = -1;
    SendRecord(record->wAddress, kTypeData, std::array<std::uint8_t, 1>{0}, events);
  } else if (sub == (bFirstBootLoader ? kSubFinishBL : kSubFinish) && FbProgramming) {
    FbProgramming = false;
    FMode = TMode::kRestarting;
    // Counted from the end of the message on the line, not from the call's time; with pacing the
    // two differ.
    FRestartAtUs = FMessageDoneUs + kRestartUs;
    events.push_back({TSimEvent::TKind::kProgrammed, {}, 0});
  }
}

void TSimLogger::HandleData(const std::string& line, std::uint16_t address,
                            std::span<const std::uint8_t> data, std::vector<TSimEvent>& events) {
  if (!Hears()) return;
  // Only a line equal to the one just before it keeps its number, so a repeated try meets the
  // faults set for that record again.
  if (line != FLastDataLine) {
    ++FiRecordIndex;
    FLastDataLine = line;
  }
  // The true data is stored even when the echo is falsified below.
  std::copy(data.begin(), data.end(), FBlocks[address].begin());
  FRecords.push_back(line);
  std::string echo = line;
  if (FiRecordIndex == FSettings.iCorruptEchoRecord &&
      (FSettings.bCorruptEchoAlways || !FbEchoCorrupted)) {
    std::vector<std::uint8_t> changed(data.begin(), data.end());
    // Flips one bit and then builds the line anew, so the echo has a valid checksum and differs
    // only in its content.
    changed[0] ^= 0x01;
    echo = SimHexLine(address, kTypeData, changed);
    FbEchoCorrupted = true;
  }
  Send(Bytes(echo), events);
  // FbVanished survives PowerOn. Numbering restarts there, so without it the logger would vanish
  // at the same record in the next programming too.
  if (FiRecordIndex == FSettings.iVanishAfterRecord && !FbVanished) {
    FbVanished = true;
    FMode = TMode::kGone;
    // Takes over the delay of the echo that was just queued, so the echo is sent before the logger
    // goes.
    events.push_back({TSimEvent::TKind::kVanish, {}, events.back().delayUs});
  }
}

void TSimLogger::SendFrame(std::uint8_t cmd, std::array<std::uint8_t, 6> data,
                           std::vector<TSimEvent>& events) {
  std::vector<std::uint8_t> frame{cmd};
  if (FSettings.iRefuseCommand == cmd || FSettings.iRefuseCommand == kRefuseAll)
    frame[0] |= kRefusalBit;
  frame.insert(frame.end(), data.begin(), data.end());
  // Computed after the refusal bit is set, so a refused answer still carries a matching CRC.
  std::uint8_t crc = SimCrc8(frame);
  if (FiBadCrcLeft > 0) {
    --FiBadCrcLeft;
    // Inverting the bits gives a value that can never equal the right CRC.
    crc ^= 0xFF;
  }
  frame.push_back(crc);
  Send(std::move(frame), events);
}

void TSimLogger::SendRecord(std::uint16_t address, std::uint8_t type,
                            std::span<const std::uint8_t> data, std::vector<TSimEvent>& events) {
  Send(Bytes(SimHexLine(address, type, data)), events);
}

void TSimLogger::Send(std::vector<std::uint8_t> bytes, std::vector<TSimEvent>& events) {
  // An answer waits for the end of its request plus the set delay, and for earlier answers to
  // clear the line. On idle lines at 9600 baud, an 8-byte request arriving at 0 ends at 8333 us
  // and its 8-byte answer at 16666 us, which is the event's delay.
  const std::int64_t startUs = std::max(FTxFreeUs, FMessageDoneUs + FSettings.iSlowAnswerUs);
  FTxFreeUs = startUs + LineUs(bytes.size());
  events.push_back(
      {TSimEvent::TKind::kAnswer, std::move(bytes), std::max<std::int64_t>(0, FTxFreeUs - FNowUs)});
}

std::int64_t TSimLogger::LineUs(std::size_t chars) const {
  constexpr std::int64_t kBitsPerChar = 10;
  constexpr std::int64_t kUsPerSecond = 1'000'000;
  // No rate means no pacing, and this also avoids a division by zero.
  if (FSettings.iBaud <= 0) return 0;
  return static_cast<std::int64_t>(chars) * kBitsPerChar * kUsPerSecond / FSettings.iBaud;
}

std::uint16_t TSimLogger::ClassAddress() const {
  const std::uint32_t first = Region0First(FSettings.wPlatform);
  // Platform 16 has its region at 0x1800; kClassBL3 counts in blocks, so the address there is
  // 0x1800 / 64 = 0x60.
  return static_cast<std::uint16_t>(FSettings.wBootClass == kClassBL3 ? first / kBlockBytes
                                                                      : first);
}

// Clears what a power cut would lose, including the repeat count, so silent tries start over. The
// formatted blocks, the closing-frame count and the flags of one-time faults are kept.
void TSimLogger::PowerOn() {
  FMode = TMode::kBootLoader;
  FbProgramming = false;
  FBlocks.clear();
  FRecords.clear();
  FLastDataLine.clear();
  FiRecordIndex = -1;
  FPending.clear();
  FLastMessage.clear();
  FiReceptions = 0;
  FbFormatOpen = false;
  FbBlockPending = false;
}

std::vector<std::string> TSimLogger::ImageLines() const {
  std::vector<std::string> lines;
  for (const auto& [address, data] : FBlocks) lines.push_back(SimHexLine(address, kTypeData, data));
  return lines;
}
