// Command-line arguments of the update programs: bytes kept as they are, the start-up switches, and
// the option values that travik-update and travik-station take alike.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <string>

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

// Option values that every update program takes alike: the value (file names as bytes),
// or nothing with the usage error's text in `error`.
std::optional<std::string> FileOptionValue(const QString& value, QString& error);
std::optional<std::string> RecordOptionValue(const QString& value, QString& error);
std::optional<int> MaxRepeatsOptionValue(const QString& value, QString& error);
// --net-margin MS: the time added to each read deadline of a serial server's port.
std::optional<int> NetMarginOptionValue(const QString& value, QString& error);
