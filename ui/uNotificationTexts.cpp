/*
 * Turns the numeric notifications of an update into the words and window actions that report them,
 * and words the questions and report lines around an update. NotificationReaction is the centre:
 * it fills a TReaction from a code and a value, and takes its texts from ErrorText and ImageText.
 * Nothing here touches a window or starts an attempt; the main window carries out the returned
 * reaction. The results also depend on shared globals: the format flag and file mode choose the
 * prompt, and the selected image names the firmware in some texts.
 */
#include "ui/uNotificationTexts.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "link/uCommThread.h"
#include "link/uGlobals.h"
#include "link/uNotificationSink.h"

namespace {

// printf-style formatting into a std::string.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* fmt, ...) {
  // Two passes: the first only measures, the second writes. The measuring pass uses up its
  // argument list, so it gets a copy.
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
  // The count n leaves out the terminating zero, so the buffer size is one more; that zero lands
  // on the string's own terminator. An empty result or a formatting error (n of 0 or less) gives
  // an empty string.
  if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  va_end(args);
  return out;
}

// "Update Travik V1.06, A9b, BL3.0" and the like, from an image header.
std::string ImageText(const char* verb, const TBl3FileHeader& h) {
  // The minor version is padded to two digits: 1 and 6 give "V1.06".
  return Format("%s %s V%d.%.2d, %s, BL%d.%d", verb, GetClassText(h.orv_class).c_str(), h.orv_verH,
                h.orv_verL, GetPrintText(h.orv_print).c_str(), h.orv_bl, h.orv_bl_ver);
}

// The text lookups get the low 16 bits only, while the report prints the whole value beside them:
// 65537 is printed in full but looked up as 1.
std::uint16_t Low16(int value) {
  return static_cast<std::uint16_t>(value & 0xFFFF);
}

}  // namespace

std::optional<std::string> UpdatePrompt() {
  // The format question wins over the file mode, so formatting is confirmed even in a mode that
  // otherwise asks nothing. An empty optional means that the update starts without a question.
  if (bFormatAfterUpdate) return std::string(kPromptFormat);
  if (iFileMode >= kFileModeInternal) return std::nullopt;
  return std::string(kPromptSave);
}

std::string StartText(const std::string& sPortText) {
  return Format("Start at serial port \"%s\"", sPortText.c_str());
}

std::string FileUnreadableText(const std::string& sReason) {
  return "Aborted because the update file cannot be read: " + sReason;
}

// Only the port error uses sPortText. A code without a case of its own falls to the last text, so
// the result is never empty.
std::string ErrorText(int iError, const std::string& sPortText) {
  switch (iError) {
    case Err::kPortNotReady:
      return Format("Aborted because serial port \"%s\" is not ready!", sPortText.c_str());
    case Err::kPortIo:
      return "Aborted because error when reading/writing to serial port!";
    case Err::kCancelled:
      return "Process cancelled!";
    case Err::kNoUpdateForLogger:
      return "Aborted because no update is available for this logger!";
    case Err::kRefused:
      return "Aborted because the logger is not ready!";
    case Err::kLastLineWrong:
      return "Aborted because last line is wrong !";
    case Err::kConversion:
      return "Aborted because conversion error!";
    case Err::kProgramming:
      return "Repeat because programming error!";
    case Err::kNotSuccessful:
      return "Update was not successfull!";
    case Err::kInvalidAnswer:
      return "Aborted because the logger transmitted an invalid answer!";
    case Err::kNoImage:
      return "There is no update available or the logger has another update ID!";
    case Err::kFormat:
      return "Format was not successfull!";
    case Err::kReadInfoOnly:
      return "Only read update info!";
    default:
      return "Fatal Exception has occurred!";
  }
}

TReaction NotificationReaction(int code, int value, const std::string& sPortText) {
  TReaction r;
  r.bHandled = true;
  switch (code) {
    case Notify::kDone: {
      const TBl3FileHeader h = GetImageHeader(iSelectedImage);
      const std::string text = Format("Update %s V%d.%.2d succesfully completed.",
                                      GetClassText(h.orv_class).c_str(), h.orv_verH, h.orv_verL);
      r.bFinal = true;
      r.iProgress = 100;
      r.bSetIdle = true;
      r.sReport = r.sStatus = r.sWindow = text;
      break;
    }
    case Notify::kProgress:
      r.sReport = Format("Progress %d%%", value);
      r.iProgress = value;
      // The title is read back from the progress bar after the bar has been set, so both show the
      // same number.
      r.bTitleFromProgress = true;
      break;
    case Notify::kError: {
      const std::string text = ErrorText(value, sPortText);
      r.bFinal = true;
      r.bSetIdle = true;
      r.bBeep = true;
      if (value == Err::kConversion) {
        // The line number went to the report with notification 12 already.
        r.sWindow = text;
      } else if (value == Err::kProgramming) {
        r.sReport = r.sStatus = text;
        // No window text here: the Information window is modal and would hold up the repeat until
        // the operator pressed "OK".
        r.restart = TRestart::kAtOnce;
      } else {
        r.sReport = r.sStatus = r.sWindow = text;
      }
      break;
    }
    case Notify::kEchoMismatch:
      r.sReport = r.sStatus = Format("Aborted because programming error at line %d !", value);
      break;
    case Notify::kConversion:
      r.sReport = Format("Aborted because conversion error at line  %d !", value);
      break;
    case Notify::kRepeat:
      // Final for this attempt, but without bSetIdle: the window keeps its running state, with
      // "Cancel" available, until the repeat.
      r.bFinal = true;
      r.sStatus = r.sReport = "Repeat update because communication error!";
      r.bStatusFirst = true;
      r.restart = TRestart::kAfterPause;
      break;
    case Notify::kClass:
      r.sReport = Format("Class %d [%s]", value, GetClassText(Low16(value)).c_str());
      break;
    case Notify::kBootVersion:
      // High byte is the major number, low byte the minor: 259 (0x0103) gives "Version 1.3".
      r.sReport = Format("Version %d.%d", (value >> 8) & 0xFF, value & 0xFF);
      break;
    case Notify::kPlatform:
      r.sReport = Format("Platform %d [%s]", value, GetPlatformText(Low16(value)).c_str());
      break;
    case Notify::kPrint:
      r.sReport = Format("Print %d [%s]", value, GetPrintText(Low16(value)).c_str());
      break;
    case Notify::kInfo:
      r.sReport = Format("Info %d", value);
      break;
    case Notify::kUpdateClass:
      r.sReport = Format("Update class %d [%s]", value, GetClassText(Low16(value)).c_str());
      break;
    case Notify::kProgramming:
      r.sReport = r.sStatus = ImageText("Update", GetImageHeader(iSelectedImage));
      break;
    case Notify::kCheckImage:
      // Here the value itself picks the image, not iSelectedImage.
      r.sReport = ImageText("Check", GetImageHeader(value));
      break;
    case Notify::kFormat:
      r.sReport = r.sStatus = "Format..";
      break;
    case Notify::kVectorTable:
      // Other values leave the reaction handled but without a text.
      if (value == 0) r.sReport = "Vector table is saved.";
      if (value == 1) r.sReport = "Vector table is programmed.";
      break;
    default:
      // An unknown code makes the main window return before it changes anything.
      r.bHandled = false;
      break;
  }
  return r;
}

std::string ReportLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The thread-safe local time: localtime_s on Windows, localtime_r elsewhere.
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  // Fills the caller's own structure, where plain localtime would share a static one. Five past
  // nine and seven seconds gives "09-05-07 -> ".
  localtime_r(&now, &local);
#endif
  return Format("%.2d-%.2d-%.2d -> %s", local.tm_hour, local.tm_min, local.tm_sec, text.c_str());
}

std::array<std::string, 6> ImageRowTexts(const TBl3FileHeader& header) {
  return {GetClassText(header.orv_class),
          Format("%d.%.2d", header.orv_verH, header.orv_verL),
          GetPlatformText(header.orv_platform),
          GetPrintText(header.orv_print),
          header.orv_date,
          Format("%d.%d", header.orv_bl, header.orv_bl_ver)};
}

std::string TerminalQuestion(const std::string& sQuestion) {
  // Windows line ends become the terminal's: every "\r" before a "\n" is dropped. Copied character
  // by character: std::string's in-place replace gets a known false -Wrestrict warning from g++ 12
  // at -O3.
  std::string text;
  for (std::size_t k = 0; k < sQuestion.size(); ++k) {
    // Compares at most two characters, so a "\r" at the very end or without a "\n" after it is
    // kept: "a\r\nb" becomes "a\nb".
    if (sQuestion.compare(k, 2, "\r\n") != 0) text += sQuestion[k];
  }
  return std::string(kConfirmCaption) + "\n" + text + " (" + kConfirmYes + "/" + kConfirmNo + ") ";
}

bool IsYesAnswer(const std::string& sAnswer) {
  std::string answer;
  // The unsigned type matters: tolower is undefined for negative values, which a plain char above
  // 127 can give.
  for (const unsigned char c : sAnswer) answer += static_cast<char>(std::tolower(c));
  // The whole answer must match: "YES" counts, but an empty answer or one with a blank or line end
  // does not.
  return answer == "y" || answer == "yes";
}
