// The command line of travik-update:
//   travik-update --port NAME [--file PATH] [--read-info] [--yes] [--max-repeats N] [--json]
//                 [--record PATH | --no-record] [--net-margin MS] [--cancel-on-eof] [SWITCH...]
//   travik-update --job FILE [--job-sha256 HEX] [--port NAME] [OPTION]...
//   travik-update --list-ports
//   travik-update --overview
//   travik-update --version
#pragma once

#include <QStringList>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "job/uJob.h"
#include "ui/uArguments.h"
#include "ui/uLinePolicy.h"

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
  // Added to each read deadline of a serial server's port; empty: the port layer's default.
  std::optional<int> iNetMarginMs;
  // Cancels the update when standard input, a pipe, reaches its end.
  bool bCancelAtInputEnd = false;
  // The program itself, then the key:value switches in command-line order, as GetSwitch takes them.
  std::vector<std::string> params;
  // --job FILE: the job file, bytes as given; read and applied by ApplyJob.
  std::optional<std::string> sJob;
  // --job-sha256 HEX: the job file must be the one whose SHA-256 this is, lowercase hex. A station
  // passes the job it read to each of its updates this way, with the port it chose for it.
  std::optional<std::string> sJobSha256;
  // The job that the update runs under, once applied.
  std::optional<TJob> job;
};

struct TCliParse {
  std::optional<TCliOptions> options;  // empty: usage error, told in sError
  std::string sError;
  std::string sHelp;   // the full help text
  bool bJson = false;  // --json was given, also when the rest is a usage error
};

// Parses `arguments` (arguments[0] is the program); needs the QCoreApplication for the help text.
// Every argument that is not an option must be a switch: it begins with one of kSwitchKeys, in any
// case of the letters.
TCliParse ParseCliArguments(const QStringList& arguments);

// Takes the settings of `job`, read from options.sJob, into `options`: its image (the built-in one
// when it names none), switches, repeats, network margin and port. False with the usage error in
// `sError` when the command line gives one of them as well, or when the job's ports are not the one
// port that travik-update updates. With --job-sha256 the update is one of a station's: --port names
// the logger the station took from the job's ports (or its watch), and is required.
bool ApplyJob(const TJob& job, TCliOptions& options, std::string& sError);

// What `policy` refuses of the command line in `options` (job/uJobFolder's PolicyRefusal), the
// text naming the policy; empty without a policy or when nothing is refused. --read-info programs
// nothing and needs no job. The --max-repeats that a station gives each of its updates (with
// --job-sha256) is the station's bound, which the policy refused on the station's command line.
std::optional<std::string> CliPolicyRefusal(const TLinePolicy& policy, const TCliOptions& options);
