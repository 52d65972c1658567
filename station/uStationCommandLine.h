// The command line that travik-station and the station window share. Kept out of
// uStationOptions.h, which the station engine includes: the parser's headers bring Qt's debug
// stream operators with them, which the engine's meta-object code must not see (on Windows they
// let the JSON type of its signals be tried as a window message).
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <string>

#include "station/uStationOptions.h"

// The command line that travik-station and the station window share: the parser, the options both
// take and the rules both follow, so that the two programs read them alike. Each program adds these
// and its own options to `parser`, in the order its help lists them.
struct TStationCommandLine {
  // What the two programs say differently.
  struct TTexts {
    const char* synopsis;  // the first lines of the help, each ended
    QString description;
    QString port;
    QString watch;
    QString yes;
  };
  explicit TStationCommandLine(const TTexts& texts);

  // Parses `arguments` (arguments[0] is the program) into `o`: --help or --version as its mode,
  // else the switches. The help text in `helpText`. False, with the usage error in `error`, when
  // the arguments cannot be parsed or one is not a switch.
  bool Parse(const QStringList& arguments, TStationOptions& o, std::string& helpText,
             QString& error);
  // The values of the options both programs take, into `o`, after each checked its own. False,
  // with the usage error in `error`, when one is refused.
  bool Read(TStationOptions& o, QString& error) const;

  const char* synopsis;
  QCommandLineParser parser;
  const QCommandLineOption help, version, job, port, portsFile, watch, watchDir, file, yes,
      maxRepeats, record, noRecord, forward, netMargin;
};
