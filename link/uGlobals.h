// Program-wide flags, declared once for the whole program.
//
// All of them are written by the window thread before a worker starts, except bCancel, which the
// window sets while a worker runs and the worker polls before every try of an exchange; it is
// therefore atomic. iSelectedImage lives with the image store (firmware/).
#pragma once

#include <atomic>
#include <cstdint>

// Set by "Cancel"; cleared at each start. Polled by the retry loops of the link.
extern std::atomic<bool> bCancel;
// Copied from the "Read info only" check box at each start; read by the image selection.
extern bool bReadInfoOnly;
// Switch "mf:": format the measurement memory after the update.
extern bool bFormatAfterUpdate;
// Switch "cc:": compare the logger's update class with the image's class.
extern bool bCheckClass;
// Switch "cf:": only a logger of the target model is asked to enter its boot loader.
extern bool bCheckTargetModel;
// Switch "cp:": compare the logger's platform with the image's platform.
extern bool bCheckPlatform;
// Switch "ci:": accepted, read by nothing.
extern bool bCheckInfo;
// Switch "upid:": accepted, read by nothing.
extern std::uint16_t iUpdateId;
extern bool bUpdateIdSet;
// 0 operator mode, 1 internal mode, 2 internal mode with update files.
extern std::int32_t iFileMode;
inline constexpr std::int32_t kFileModeOperator = 0;
inline constexpr std::int32_t kFileModeInternal = 1;
inline constexpr std::int32_t kFileModeFiles = 2;

// Puts every flag above back to its start value (for a fresh run of the option reading).
void ResetGlobals();
