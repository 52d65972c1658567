// Command-line arguments of the update programs: bytes kept as they are, the start-up switches, and
// the options and option values that travik-update, travik-station and the station window take
// alike.
#pragma once

#include <QCommandLineOption>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string>
#include <vector>

class QCommandLineParser;

// Keys of the start-up switches of the desktop program.
inline constexpr std::array<const char*, 7> kSwitchKeys = {
    "cc:", "upid:", "cf:", "cp:", "ci:", "mf:", "f:"};

// The program's arguments as text for the parser. Arguments are bytes: those that are not UTF-8
// are kept as they are (each such byte as an unpaired surrogate), so ArgumentBytes gives back the
// exact bytes, and a file name that is not UTF-8 still names its file.
QStringList ArgumentsFromBytes(int argc, const char* const* argv);
std::string ArgumentBytes(const QString& argument);

// True when `argument` is a start-up switch: it begins with one of kSwitchKeys, in any case of the
// letters.
bool IsSwitch(const QString& argument);

// The switches among the parser's positional arguments (`positional`), appended to `params` as
// bytes; false, with the usage error in `error`, at the first argument that is not a switch.
bool AppendSwitches(const QStringList& positional, std::vector<std::string>& params,
                    QString& error);

// The options that the programs take alike. Where a program says more or less of one, its text is
// given.
inline constexpr const char* kYesDescription = "Answers the confirmation question with Yes.";
QCommandLineOption HelpOption();
QCommandLineOption VersionOption(const QString& description);
QCommandLineOption FileOption();
QCommandLineOption YesOption(const QString& description = kYesDescription);
QCommandLineOption MaxRepeatsOption(const QString& description);
QCommandLineOption RecordOption(const QString& description);
QCommandLineOption NoRecordOption();
QCommandLineOption NetMarginOption();
// The positional SWITCH argument: `lead`, then the switches there are.
void AddSwitchArgument(QCommandLineParser& parser, const QString& lead);

// The parser's help text with `synopsis` (its lines, each ended) in place of the parser's own
// first line, which names the path the program was started from, or "<executable_name>" before the
// QCoreApplication exists.
std::string HelpText(const QCommandLineParser& parser, const char* synopsis);

// Option values that every update program takes alike: the value (file names as bytes),
// or nothing with the usage error's text in `error`.
std::optional<std::string> FileOptionValue(const QString& value, QString& error);
std::optional<std::string> RecordOptionValue(const QString& value, QString& error);
std::optional<int> MaxRepeatsOptionValue(const QString& value, QString& error);
// --net-margin MS: the time added to each read deadline of a serial server's port.
std::optional<int> NetMarginOptionValue(const QString& value, QString& error);
