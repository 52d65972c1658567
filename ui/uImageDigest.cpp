/*
 * Hashes update images with SHA-256, the embedded lines and a loaded file through the same
 * function.
 */
#include "ui/uImageDigest.h"

#include <QByteArray>
#include <QCryptographicHash>

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"

std::string Sha256Hex(std::string_view bytes) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                               QCryptographicHash::Sha256);
  return digest.toHex().toStdString();
}

std::string BuiltInImageSha256() {
  std::string bytes;
  for (const char* line : EmbeddedImageLines) bytes.append(line).append("\n");
  return Sha256Hex(bytes);
}

bool LoadUpdateImage(const std::optional<std::string>& sPath, std::optional<TUpdateFile>& file,
                     std::string& sReason) {
  // Cleared before loading, so a refused file does not leave the previous update's name and hash
  // behind.
  file.reset();
  std::string bytes;
  if (!LoadFileImage(sPath.value_or(std::string()), &sReason, &bytes)) return false;
  // Hashing the loaded bytes instead of reading the file again keeps the hash right even if the
  // file changes on disk meanwhile.
  if (sPath && !sPath->empty()) file = TUpdateFile{*sPath, Sha256Hex(bytes)};
  return true;
}
