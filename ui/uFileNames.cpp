/*
 * Finds the bytes on disk of a file name that Qt holds as text. Outside Windows it tries Qt's own
 * encoding of the whole path first; if that names nothing, it walks down from the root and
 * searches a folder for the entry Qt would show the same way. A missing or ambiguous part gives no
 * name.
 */
#include "ui/uFileNames.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>
#include <system_error>

namespace {

#ifndef _WIN32
bool Exists(const std::string& bytes) {
  std::error_code ec;
  // symlink_status does not follow a link, so a dangling link counts as existing; a failed query
  // counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(bytes, ec));
}

// The entry of `sFolder` that Qt shows as `sPart`, when exactly one does.
std::optional<std::string> EntryShownAs(const std::string& sFolder, const QString& sPart) {
  std::error_code ec;
  std::optional<std::string> match;
  for (std::filesystem::directory_iterator it(sFolder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    if (QFile::decodeName(QByteArray::fromStdString(entry)) != sPart) continue;
    // Different undecodable bytes can look alike once decoded, so a second match gives nothing
    // instead of a guess between two files.
    if (match) return std::nullopt;
    match = entry;
  }
  return match;
}
#endif

}  // namespace

std::optional<std::string> FileNameBytes(const QString& sFileName) {
  if (sFileName.isEmpty()) return std::nullopt;
  const QString sAbsolute = QFileInfo(sFileName).absoluteFilePath();
  const std::string encoded = QFile::encodeName(sAbsolute).toStdString();
#ifdef _WIN32
  // Windows keeps names in UTF-16, which Qt takes over without loss.
  if (!QFileInfo::exists(sAbsolute)) return std::nullopt;
  return encoded;
#else
  if (Exists(encoded)) return encoded;
  // An absolute name: every part follows the root.
  std::string resolved(1, '/');
  for (const QString& sPart : sAbsolute.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (resolved.back() != '/') resolved += '/';
    const std::string bytes = QFile::encodeName(sPart).toStdString();
    // The folder is listed only for a part whose plain encoding does not exist.
    if (Exists(resolved + bytes)) {
      resolved += bytes;
      continue;
    }
    const std::optional<std::string> entry = EntryShownAs(resolved, sPart);
    if (!entry) return std::nullopt;
    resolved += *entry;
  }
  return resolved;
#endif
}
