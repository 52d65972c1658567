// The command line of travik-update:
//   travik-update --port NAME [--file PATH] [--read-info] [--yes] [--max-repeats N] [--json]
//                 [--record PATH | --no-record] [SWITCH...]
//   travik-update --list-ports
//   travik-update --overview
//   travik-update --version
#pragma once

#include <QStringList>
#include <array>
#include <optional>
#include <string>
#include <vector>

enum class TCliMode { kUpdate, kListPorts, kOverview, kHelp, kVersion };

inline constexpr const char* kCliProgram = "travik-update";

struct TCliOptions {
  TCliMode mode = TCliMode::kUpdate;
  std::string sPort;                 // bytes, as given
  std::optional<std::string> sFile;  // bytes, as given
  bool bReadInfo = false;
  bool bYes = false;
  std::optional<int> iMaxRepeats;  // empty: repeats without limit
  bool bJson = false;
  // The update record: the default file unless a file is named or the record is turned off.
  std::optional<std::string> sRecordPath;
  bool bNoRecord = false;
  // The program itself, then the key:value switches in command-line order, as GetSwitch takes them.
  std::vector<std::string> params;
};

// Keys of the start-up switches of the desktop program.
inline constexpr std::array<const char*, 7> kSwitchKeys = {
    "cc:", "upid:", "cf:", "cp:", "ci:", "mf:", "f:"};

struct TCliParse {
  std::optional<TCliOptions> options;  // empty: usage error, told in sError
  std::string sError;
  std::string sHelp;   // the full help text
  bool bJson = false;  // --json was given, also when the rest is a usage error
};

// The program's arguments as text for the parser. Arguments are bytes: those that are not UTF-8
// are kept as they are (each such byte as an unpaired surrogate), so ArgumentBytes gives back the
// exact bytes, and a file name that is not UTF-8 still names its file.
QStringList ArgumentsFromBytes(int argc, const char* const* argv);
std::string ArgumentBytes(const QString& argument);

// True when `argument` is a start-up switch: it begins with one of kSwitchKeys, in any case of the
// letters.
bool IsSwitch(const QString& argument);

// Option values that travik-station takes as travik-update does: the value (file names as bytes),
// or nothing with the usage error's text in `error`.
std::optional<std::string> FileOptionValue(const QString& value, QString& error);
std::optional<std::string> RecordOptionValue(const QString& value, QString& error);
std::optional<int> MaxRepeatsOptionValue(const QString& value, QString& error);

// Parses `arguments` (arguments[0] is the program); needs the QCoreApplication for the help text.
// Every argument that is not an option must be a switch: it begins with one of kSwitchKeys, in any
// case of the letters.
TCliParse ParseCliArguments(const QStringList& arguments);
