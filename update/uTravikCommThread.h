// The update sequence of the Travik logger: identification and boot-loader entry, reading the
// logger information, image selection, programming with echo check (vector-table block last),
// restart check, and the memory format when bFormatAfterUpdate is set.
#pragma once

#include <cstdint>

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

class TTravikCommThread : public TCommThread {
 public:
  using TCommThread::TCommThread;

 protected:
  void RunSequence() override;
};
