// The update sequence of the Travik logger: identification and boot-loader entry, reading the
// logger information, image selection, programming with echo check (vector-table block last),
// restart check, and the memory format when bFormatAfterUpdate is set.
#pragma once

#include <cstdint>
#include <string>

#include "firmware/uFWVersions.h"
#include "link/uCommThread.h"

// Guard value the logger expects in the frames that start its boot loader and format its memory.
inline constexpr std::uint8_t G1 = 0xA5;
inline constexpr std::uint8_t G2 = 0x5A;

// Device classes.
inline constexpr std::uint16_t kClassTravik = 0x6627;  // 26151, the target model
inline constexpr std::uint16_t kClassBL = 0xC800;
inline constexpr std::uint16_t kClassBL2 = 0xC801;
inline constexpr std::uint16_t kClassBL3 = 0xC802;
inline constexpr std::uint16_t kClassBLFixedUpdate = 0x6601;  // update class assumed for 0xC800

// Memory format: 1024 blocks, numbered down from 1023.
inline constexpr int kFormatBlocks = 1024;

// Pauses of the protocol.
inline constexpr int kBootLoaderEntryPauseMs = 1;
inline constexpr int kBeforeFinishPauseMs = 500;
inline constexpr int kRestartPauseMs = 2000;
inline constexpr int kFormatCommandPauseMs = 10;
inline constexpr int kFormatPollPauseMs = 100;
inline constexpr int kClosingPauseMs = 2000;

class TTravikCommThread : public TCommThread {
 public:
  using TCommThread::TCommThread;

 protected:
  void RunSequence() override;

 private:
  // What stages 1 and 2 read from the logger.
  struct TLoggerInfo {
    std::uint16_t wClass = 0;
    std::uint16_t wBootVersion = 0;
    std::uint16_t wPlatform = 0;
    std::uint16_t wPrint = 0;
    std::uint16_t wInfo = 0;
    std::uint16_t wUpdateClass = kUnknownCode;
  };

  void IdentifyAndEnterBootLoader(TLoggerInfo& logger);
  void ReadLoggerInfo(TLoggerInfo& logger);
  TBl3FileHeader SelectImage(const TLoggerInfo& logger);
  void ProgramImage(const TLoggerInfo& logger, const TBl3FileHeader& image);
  void FormatMemory();

  // Sends the identify frame; the answer stays in FRxBuffer. Returns the logger class.
  std::uint16_t Identify();
  // Sends a boot-loader request record (type 5, one data byte: the sub-code). With an answer
  // awaited and received, the answer line is left in sHexLine. False when the tries ran out and
  // bRaise is clear.
  bool SendRequest(std::uint8_t subCode, std::uint16_t address, std::uint8_t answerCount,
                   bool bRaise);
  // Sends a record line of the image and compares the logger's echo with it; on a difference
  // posts notification 11 with iLine and raises 44.
  void ProgramRecord(const std::string& line, int iLine);
};
