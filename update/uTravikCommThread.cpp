#include "update/uTravikCommThread.h"

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uGlobals.h"
#include "update/uFlash.h"

namespace {

// Commands of the logger's frames.
constexpr std::uint8_t kCmdIdentify = 1;
constexpr std::uint8_t kCmdEnterBootLoader = 2;
constexpr std::uint8_t kEnterBootLoaderSub = 0x81;
constexpr std::uint8_t kCmdClose = 5;
constexpr std::uint8_t kCloseSub = 2;
constexpr std::uint8_t kCmdFormat = 10;
constexpr std::uint8_t kFormatBegin = 1;
constexpr std::uint8_t kFormatEnd = 2;
constexpr std::uint8_t kFormatStatus = 3;
constexpr std::uint8_t kFormatBlock = 6;
constexpr std::uint8_t kFormatBlockDone = 0x80;  // bit of answer byte 1 of the status answer

// Boot-loader request records: type 5 with the sub-code as their one data byte.
constexpr std::uint8_t kRequestRecordType = 5;
constexpr std::uint8_t kSubInfo = 0x20;
constexpr std::uint8_t kSubClass = 0x30;
constexpr std::uint8_t kSubStartBL = 0x11;  // boot loader of class 0xC800
constexpr std::uint8_t kSubFinishBL = 0x13;
constexpr std::uint8_t kSubStart = 0x31;  // boot loaders of classes 0xC801 and 0xC802
constexpr std::uint8_t kSubFinish = 0x33;
constexpr std::uint8_t kInfoAnswerBytes = 6;
constexpr std::uint8_t kClassAnswerBytes = 64;
constexpr std::uint8_t kStartAnswerBytes = 1;

// The records that are programmed: 64 data bytes, type data. Block 0x03DF holds the vector table
// and goes out last, once everything else is in place.
constexpr std::uint8_t kDataBytes = 64;
constexpr std::uint8_t kDataRecordType = 0;
constexpr std::uint8_t kVectorBlockHigh = 0x03;
constexpr std::uint8_t kVectorBlockLow = 0xDF;
constexpr char kEndRecord[] = ":00000001FF";
constexpr std::uint16_t kBlockSize = 64;  // class 0xC802 counts addresses in 64-byte blocks

// Image numbers: the file image, and the first embedded image.
constexpr int kFileImage = 0;
constexpr int kFirstEmbeddedImage = 1;
constexpr int kNoImage = -1;

constexpr int kFormatProgressTotal = 2 * (kFormatBlocks - 1);
constexpr int kFormatPolls = 20;

bool IsBootLoaderClass(std::uint16_t wClass) {
  return wClass == kClassBL || wClass == kClassBL2 || wClass == kClassBL3;
}

}  // namespace

void TTravikCommThread::RunSequence() {
  TLoggerInfo logger;
  IdentifyAndEnterBootLoader(logger);
  ReadLoggerInfo(logger);
  const TBl3FileHeader image = SelectImage(logger);
  ProgramImage(logger, image);
  if (bFormatAfterUpdate) FormatMemory();
}

std::uint16_t TTravikCommThread::Identify() {
  SendCommand(true, kCmdIdentify, 0, 0, 0, 0, 0, 0);
  return MakeWord(FRxBuffer[2], FRxBuffer[3]);
}

bool TTravikCommThread::SendRequest(std::uint8_t subCode, std::uint16_t address,
                                    std::uint8_t answerCount, bool bRaise) {
  RecBuffer[0] = 1;
  RecBuffer[1] = static_cast<std::uint8_t>(address >> 8);
  RecBuffer[2] = static_cast<std::uint8_t>(address & 0xFF);
  RecBuffer[3] = kRequestRecordType;
  RecBuffer[4] = subCode;
  BuildHexLine();
  if (!SendRecord(sHexLine, answerCount, bRaise)) return false;
  if (answerCount > 0) sHexLine = ReceivedLine();
  return true;
}

// Stage 1: a logger running its firmware is asked once to start its boot loader; the identify of
// the second pass then has its five tries to find the boot loader answering.
void TTravikCommThread::IdentifyAndEnterBootLoader(TLoggerInfo& logger) {
  for (int pass = 1;; ++pass) {
    logger.wClass = Identify();
    logger.wBootVersion = MakeWord(FRxBuffer[4], FRxBuffer[5]);
    PostNotification(Notify::kClass, logger.wClass);
    PostNotification(Notify::kBootVersion, logger.wBootVersion);
    if (IsBootLoaderClass(logger.wClass)) return;
    if (pass != 1 || (bCheckTargetModel && logger.wClass != kClassTravik)) {
      throw EOrv(Err::kNoUpdateForLogger);
    }
    SendCommand(false, kCmdEnterBootLoader, kEnterBootLoaderSub, 0, G1, G2, 0, 0);
    Sleep(kBootLoaderEntryPauseMs);
  }
}

// Stage 2: platform, print and info word from the info request, the update class from the class
// request at the start of the platform's region 0. The boot loader of class 0xC800 knows neither:
// platform, print and info stay 0 and its update class is fixed.
void TTravikCommThread::ReadLoggerInfo(TLoggerInfo& logger) {
  if (logger.wClass == kClassBL) {
    logger.wUpdateClass = kClassBLFixedUpdate;
  } else {
    if (!SendRequest(kSubInfo, 0, kInfoAnswerBytes, false) || !ParseHexLine()) {
      throw EOrv(Err::kInvalidAnswer);
    }
    logger.wPlatform = ValidPlatform(MakeWord(RecBuffer[4], RecBuffer[5]));
    logger.wPrint = ValidPrint(MakeWord(RecBuffer[6], RecBuffer[7]));
    logger.wInfo = MakeWord(RecBuffer[8], RecBuffer[9]);
    if (logger.wPlatform != kUnknownCode) {
      TPlatformInfo platform;
      GetPlatformInfo(logger.wPlatform, platform);
      std::int32_t address = platform.regions[0].iFirst;
      if (logger.wClass == kClassBL3) address /= kBlockSize;
      if (!SendRequest(kSubClass, static_cast<std::uint16_t>(address), kClassAnswerBytes, false) ||
          !ParseHexLine()) {
        throw EOrv(Err::kInvalidAnswer);
      }
      // The one word the logger sends low byte first.
      logger.wUpdateClass = ValidClass(MakeWord(RecBuffer[5], RecBuffer[4]));
    }
  }
  PostNotification(Notify::kPlatform, logger.wPlatform);
  PostNotification(Notify::kPrint, logger.wPrint);
  PostNotification(Notify::kInfo, logger.wInfo);
  PostNotification(Notify::kUpdateClass, logger.wUpdateClass);
}

// Stage 3: the first candidate whose header fits the logger. A loaded update file is the only
// candidate; otherwise the embedded images are.
TBl3FileHeader TTravikCommThread::SelectImage(const TLoggerInfo& logger) {
  const int first = iSelectedImage == kFileImage ? kFileImage : kFirstEmbeddedImage;
  const int last = iSelectedImage == kFileImage ? kFileImage : EmbeddedImageCount();
  iSelectedImage = kNoImage;
  TBl3FileHeader header;
  for (int i = first; i <= last; ++i) {
    PostNotification(Notify::kCheckImage, i);
    header = GetImageHeader(i);
    if ((!bCheckClass || logger.wUpdateClass == header.orv_class) &&
        (!bCheckPlatform || logger.wPlatform == header.orv_platform) &&
        logger.wPrint == header.orv_print && logger.wBootVersion == header.orv_bl_ver &&
        (header.orv_bl == 2 || header.orv_bl == 3)) {
      iSelectedImage = i;
      break;
    }
  }
  if (iSelectedImage == kNoImage) throw EOrv(Err::kNoImage);
  if (bReadInfoOnly) throw EOrv(Err::kReadInfoOnly);
  return header;
}

void TTravikCommThread::ProgramRecord(const std::string& line, int iLine) {
  SendRecord(line, kDataBytes, true);
  sHexLine = ReceivedLine();
  if (sHexLine != line) {
    PostNotification(Notify::kEchoMismatch, iLine);
    throw EOrv(Err::kProgramming);
  }
}

// Stage 4: every 64-byte data record with its echo checked, the vector-table block last, then
// finish, restart and check that the logger now runs the image's class.
void TTravikCommThread::ProgramImage(const TLoggerInfo& logger, const TBl3FileHeader& image) {
  const int n = GetSelectedImageLineCount();
  if (n < 1 || GetSelectedImageLine(n) != kEndRecord) throw EOrv(Err::kLastLineWrong);
  PostNotification(Notify::kProgramming, FCmd);

  const bool bFirstBootLoader = logger.wClass == kClassBL;
  SendRequest(bFirstBootLoader ? kSubStartBL : kSubStart, 0, kStartAnswerBytes, true);

  const int total = bFormatAfterUpdate ? 2 * n : n;
  std::string heldVectorTable;
  for (int k = 0; k < n; ++k) {
    const std::string line = GetSelectedImageLine(k);
    sHexLine = line;
    if (!ParseHexLine()) {
      PostNotification(Notify::kConversion, k);
      throw EOrv(Err::kConversion);
    }
    if (RecBuffer[0] == kDataBytes && RecBuffer[3] == kDataRecordType) {
      if (RecBuffer[1] == kVectorBlockHigh && RecBuffer[2] == kVectorBlockLow) {
        heldVectorTable = line;
        PostNotification(Notify::kVectorTable, 0);
        continue;
      }
      ProgramRecord(line, k);
    }
    ReportProgress(k, total);
  }
  if (!heldVectorTable.empty()) {
    PostNotification(Notify::kVectorTable, 1);
    ProgramRecord(heldVectorTable, n);
  }

  Sleep(kBeforeFinishPauseMs);
  SendRequest(bFirstBootLoader ? kSubFinishBL : kSubFinish, 0, 0, true);
  Sleep(kRestartPauseMs);

  const std::uint16_t wClass = Identify();
  PostNotification(Notify::kClass, wClass);
  if (wClass != image.orv_class) throw EOrv(Err::kNotSuccessful);
}

// Stage 5: the measurement memory, block 1023 down to block 0, each polled until the logger
// reports it done; then the closing frame lets the logger start its firmware.
void TTravikCommThread::FormatMemory() {
  PostNotification(Notify::kFormat, 0);
  SendCommand(true, kCmdFormat, kFormatBegin, 0, 0, 0, 0, 0);
  Sleep(kFormatCommandPauseMs);
  for (int i = 0; i < kFormatBlocks; ++i) {
    const int b = kFormatBlocks - 1 - i;
    SendCommand(true, kCmdFormat, kFormatBlock, 0, static_cast<std::uint8_t>(b & 0xFF),
                static_cast<std::uint8_t>(b >> 8), G2, G1);
    ReportProgress(kFormatBlocks - 1 + i, kFormatProgressTotal);
    for (int poll = 1;; ++poll) {
      SendCommand(true, kCmdFormat, kFormatStatus, 0, 0, 0, 0, 0);
      if (FRxBuffer[1] & kFormatBlockDone) break;
      Sleep(kFormatPollPauseMs);
      if (poll == kFormatPolls) throw EOrv(Err::kFormat);
    }
  }
  SendCommand(true, kCmdFormat, kFormatEnd, 0, 0, 0, 0, 0);
  Sleep(kFormatCommandPauseMs);
  SendCommand(false, kCmdClose, kCloseSub, 0, G1, G2, 0, 0);
  Sleep(kClosingPauseMs);
}
