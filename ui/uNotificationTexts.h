// What the operator is shown for each notification of a worker, without any user-interface
// toolkit: the desktop program and the command-line program both act on this one mapping, so their
// texts are the same to the letter.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "firmware/uFWVersions.h"

inline constexpr const char* kAppTitle = "Travik Firmware Update v2019-03-28";
inline constexpr int kRepeatPauseMs = 1500;

// Confirmation questions (two lines joined by CR LF) and their dialog texts.
inline constexpr const char* kConfirmCaption = "Confirm";
inline constexpr const char* kConfirmYes = "Yes";
inline constexpr const char* kConfirmNo = "No";
inline constexpr const char* kPromptFormat =
    "This update clears all measurements!\r\nDo you really continue ?";
inline constexpr const char* kPromptSave =
    "Do you save your measurements ?\r\nDo you really continue without saving ?";
inline constexpr const char* kPromptClose =
    "The update is not finished!\r\nDo you really close the program ?";

// A confirmation question as a terminal asks it: the caption, the question's lines, "(Yes/No) ".
std::string TerminalQuestion(const std::string& sQuestion);
// The answer typed on a terminal confirms: "y" or "yes" in any case of the letters.
bool IsYesAnswer(const std::string& sAnswer);

// The question asked before "Update" in the current mode (bFormatAfterUpdate, iFileMode); none in
// internal mode without the format.
std::optional<std::string> UpdatePrompt();

// "Start at serial port \"<port>\"".
std::string StartText(const std::string& sPortText);

// Said instead of starting when the chosen update file cannot be read; `sReason` says why.
std::string FileUnreadableText(const std::string& sReason);

enum class TRestart {
  kNone,
  kAfterPause,  // notification 13: wait kRepeatPauseMs, start again, keep an earlier cancel
  kAtOnce,      // error 44: start again at once
};

// The window's reaction to one notification, in the order the window carries it out:
// progress, idle state, beep, then the texts (status before report when bStatusFirst), restart.
struct TReaction {
  bool bHandled = false;            // false: a code without reaction, ignored
  bool bFinal = false;              // 0, 10 or 13: the worker has ended
  int iProgress = -1;               // progress bar position to set; -1 = unchanged
  bool bTitleFromProgress = false;  // application title := "<bar position>%"
  bool bSetIdle = false;
  bool bBeep = false;
  std::optional<std::string> sReport;  // report line text (without time stamp)
  std::optional<std::string> sStatus;  // status bar text
  std::optional<std::string> sWindow;  // Information window text
  bool bStatusFirst = false;
  TRestart restart = TRestart::kNone;
};

// Reaction to notification (code, value). `sPortText` is the port as the operator chose it (the
// text of error 10). Notifications 0 and 26 read the header of image iSelectedImage.
TReaction NotificationReaction(int code, int value, const std::string& sPortText);

// Text shown for an error code arriving with notification 10 ("Fatal Exception has occurred!" for
// 0 and every code without its own text).
std::string ErrorText(int iError, const std::string& sPortText);

// A report line: local time "hh-nn-ss", " -> ", the text.
std::string ReportLine(const std::string& text);

// The Overview window's columns and the row of one image header.
inline constexpr std::array<const char*, 6> kOverviewColumns = {"Firmware", "Version", "Platform",
                                                                "Print",    "Date",    "BL"};
std::array<std::string, 6> ImageRowTexts(const TBl3FileHeader& header);
