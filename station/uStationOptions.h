// The command line of travik-station:
//   travik-station (--port NAME... [--ports-file FILE] | --ports-file FILE | --all
//                  | --watch [--watch-dir DIR]) [--file PATH] [--yes] [--max-repeats N] [--json]
//                  [--record PATH | --no-record] [--forward URL] [--net-margin MS] [SWITCH...]
//   travik-station --job FILE [--port NAME... | --ports-file FILE | --all | --watch] [OPTION]...
//   travik-station --version | --help
#pragma once

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

enum class TStationMode { kPorts, kAll, kWatch, kHelp, kVersion };

inline constexpr int kStationDefaultMaxRepeats = 3;

struct TStationOptions {
  TStationMode mode = TStationMode::kPorts;
  std::vector<std::string> ports;  // --port, then the lines of --ports-file, in the order given
  std::string sWatchDir;           // --watch-dir; empty: the serial ports of the port list
  std::optional<std::string> sFile;
  bool bYes = false;
  // Bounded by default, so that a logger that never answers frees its slot.
  int iMaxRepeats = kStationDefaultMaxRepeats;
  bool bMaxRepeatsGiven = false;  // --max-repeats was given: a job that fixes it refuses it
  bool bJson = false;
  std::optional<std::string> sRecord;  // --record PATH
  bool bNoRecord = false;
  std::optional<std::string> sForward;  // --forward URL: the plant database the record goes to
  std::optional<int> iNetMarginMs;      // --net-margin, handed to every update
  // The program itself, then the key:value switches in command-line order, as GetSwitch takes them.
  std::vector<std::string> params;
  // --job FILE: the production job, bytes as given; read and applied by MakeStationSetup.
  std::optional<std::string> sJob;
  // The first option of the command line that chose the loggers (--port, --ports-file, --all,
  // --watch); empty when none did. A job that names its loggers refuses it.
  std::string sLoggersOption;
};

struct TStationParse {
  std::optional<TStationOptions> options;  // empty: usage error, told in sError
  std::string sError;
  std::string sHelp;
};

// The ports named in the text of a --ports-file: one a line, blanks around it ignored, empty lines
// and lines that begin with "#" skipped.
std::vector<std::string> PortsFileLines(const std::string& text);

// The ports that --port (`names`) and --ports-file (`files`) name, in that order, each checked: not
// empty, a serial server's port well formed, none twice; an empty or unreadable file is refused.
// Nothing, with the usage error in `error`, when one fails.
std::optional<std::vector<std::string>> NamedPorts(const QStringList& names,
                                                   const QStringList& files, QString& error);

// Parses `arguments` (arguments[0] is the program); needs no QCoreApplication. With --job the
// loggers may come from the job: the mode is then kPorts without ports until the set-up applies it.
TStationParse ParseStationArguments(const QStringList& arguments);

// The end that a station program's command line asks for before any work: the usage error of a
// parse without options on stderr (status 2); the help, or "PROGRAM VERSION", on stdout (status
// 0). Nothing when the program goes on.
std::optional<int> CommandLineExit(const TStationParse& parse, const char* program,
                                   const char* version);
