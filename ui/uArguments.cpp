/*
 * Carries command-line arguments from raw bytes to QString for Qt's parser and back, and builds
 * and checks the options the programs share. ArgumentsFromBytes makes the text the parser works
 * on; switches and file names taken from it go back through ArgumentBytes, so both directions must
 * keep to the same escape. The functions that read option values return nothing and fill `error`
 * on bad input, and leave `error` untouched on success.
 */
#include "ui/uArguments.h"

#include <QCommandLineParser>
#include <algorithm>
#include <string_view>

#include "firmware/uFileText.h"
#include "link/uRS232.h"

namespace {

// A byte that is not part of valid UTF-8 travels as the unpaired low surrogate U+DC80 to U+DCFF.
constexpr char16_t kEscapedByteBase = 0xDC00;

QString ArgumentFromBytes(std::string_view bytes) {
  QString text;
  for (std::size_t at = 0; at < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    const std::size_t n = Utf8SequenceLength(bytes, at);
    if (n == 0) {
      // A lone byte 0xE9 becomes 0xDC00 + 0xE9 = U+DCE9. Only that one byte is skipped, so valid
      // text right after it is still decoded.
      text += QChar(char16_t(kEscapedByteBase + c));
      ++at;
    } else {
      text += QString::fromUtf8(bytes.data() + at, qsizetype(n));
      at += n;
    }
  }
  return text;
}

}  // namespace

QStringList ArgumentsFromBytes(int argc, const char* const* argv) {
  QStringList arguments;
  // The program name in argv[0] is converted too, since Qt's parser takes the first entry of its
  // list as the program and not as an argument.
  for (int i = 0; i < argc; ++i) arguments.push_back(ArgumentFromBytes(argv[i]));
  return arguments;
}

bool IsSwitch(const QString& argument) {
  // Only the start is compared: "F:+" matches the key "f:", and what follows the colon is not
  // checked here.
  return std::any_of(kSwitchKeys.begin(), kSwitchKeys.end(), [&](const char* key) {
    return argument.startsWith(QLatin1String(key), Qt::CaseInsensitive);
  });
}

bool AppendSwitches(const QStringList& positional, std::vector<std::string>& params,
                    QString& error) {
  for (const QString& argument : positional) {
    // Switches before the offending argument are already in `params` when this returns false.
    if (!IsSwitch(argument)) {
      error = QString("unknown argument \"%1\"").arg(argument);
      return false;
    }
    params.push_back(ArgumentBytes(argument));
  }
  return true;
}

QCommandLineOption HelpOption() {
  return QCommandLineOption({"h", "help"}, "Shows this help.");
}

QCommandLineOption VersionOption(const QString& description) {
  return QCommandLineOption("version", description);
}

QCommandLineOption FileOption() {
  return QCommandLineOption(
      "file", "Update file to program instead of the built-in image (internal mode, f:+).", "PATH");
}

QCommandLineOption YesOption(const QString& description) {
  return QCommandLineOption("yes", description);
}

QCommandLineOption MaxRepeatsOption(const QString& description) {
  return QCommandLineOption("max-repeats", description, "N");
}

QCommandLineOption RecordOption(const QString& description) {
  return QCommandLineOption("record", description, "PATH");
}

QCommandLineOption NoRecordOption() {
  return QCommandLineOption("no-record", "Writes no update record.");
}

QCommandLineOption NetMarginOption() {
  return QCommandLineOption(
      "net-margin",
      QString("Adds MS milliseconds to each read deadline of a serial server's port (default %1).")
          .arg(kDefaultNetReadMarginMs),
      "MS");
}

void AddSwitchArgument(QCommandLineParser& parser, const QString& lead) {
  parser.addPositionalArgument("SWITCH", lead + ": cc:- cf:- cp:- ci:- upid:N mf:+ mf:- f:+",
                               "[SWITCH...]");
}

std::string HelpText(const QCommandLineParser& parser, const char* synopsis) {
  const QString text = parser.helpText();
  const qsizetype firstLineEnd = text.indexOf(QLatin1Char('\n'));
  // Without a line break indexOf gives -1, so mid(0) keeps the whole text.
  return synopsis + text.mid(firstLineEnd + 1).toStdString();
}

std::optional<std::string> FileOptionValue(const QString& value, QString& error) {
  // An unset shell variable gives an empty name: that names no file, and must not fall back to
  // the built-in image.
  if (value.isEmpty()) {
    error = "--file needs the name of an update file, not \"\"";
    return std::nullopt;
  }
  return ArgumentBytes(value);
}

std::optional<std::string> RecordOptionValue(const QString& value, QString& error) {
  if (value.isEmpty()) {
    error = "--record needs the path of a file";
    return std::nullopt;
  }
  return ArgumentBytes(value);
}

std::optional<int> MaxRepeatsOptionValue(const QString& value, QString& error) {
  bool ok = false;
  const int n = value.toInt(&ok);
  // toInt clears `ok` for empty text, for anything that is not a number and for a number too large
  // for int. "-1" does parse, hence the second test; 0 is accepted.
  if (!ok || n < 0) {
    error = QString("--max-repeats needs a whole number of 0 or more, not \"%1\"").arg(value);
    return std::nullopt;
  }
  return n;
}

std::optional<int> NetMarginOptionValue(const QString& value, QString& error) {
  bool ok = false;
  const int ms = value.toInt(&ok);
  if (!ok || ms < 0 || ms > kMaxNetReadMarginMs) {
    // The limit is filled in before the user's value: if the value itself holds "%1", no later
    // arg() call can take it for a placeholder.
    error = QString("--net-margin needs a whole number of milliseconds from 0 to %1, not \"%2\"")
                .arg(kMaxNetReadMarginMs)
                .arg(value);
    return std::nullopt;
  }
  return ms;
}

std::string ArgumentBytes(const QString& argument) {
  std::string bytes;
  for (qsizetype i = 0; i < argument.size(); ++i) {
    const char16_t unit = argument[i].unicode();
    // Real pairs are tested before escapes because their second half can lie in the escape range:
    // U+1F480 is D83D DC80, and its DC80 must not turn into the byte 0x80. Both halves are
    // converted together, as half a pair has no UTF-8 form.
    const bool paired =
        QChar::isHighSurrogate(unit) && i + 1 < argument.size() && argument[i + 1].isLowSurrogate();
    if (paired) {
      bytes += argument.mid(i, 2).toUtf8().toStdString();
      ++i;
    } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
      // Undoes the escape: U+DCE9 - 0xDC00 gives the byte 0xE9 again.
      bytes += static_cast<char>(unit - kEscapedByteBase);
    } else {
      bytes += QString(QChar(unit)).toUtf8().toStdString();
    }
  }
  return bytes;
}
