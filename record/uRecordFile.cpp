/*
 * Adds lines to the record file and reads them back, keeping the rules common to all systems here
 * and leaving the locked write and the flushes to AppendToFile and FlushFolder.
 */
#include "record/uRecordFile.h"

#include <fstream>
#include <system_error>

#include "record/uJsonLine.h"

namespace fs = std::filesystem;

bool AppendRecordLine(const std::string& sPath, const std::string& sLine, std::string& sError) {
  const fs::path path = RecordNativePath(sPath);
  // A bare file name has no parent, so "." gives FlushFolder a folder to open.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    sError = RecordPathText(folder) + ": " + ec.message();
    return false;
  }
  // Asked before the append creates the file. A failed check counts as new, which costs only a
  // folder flush.
  const bool bExisted = fs::exists(path, ec);
  std::string data = sLine;
  if (data.empty() || data.back() != '\n') data += '\n';
  std::string error;
  if (!AppendToFile(path, data, error)) {
    sError = sPath + ": " + error;
    return false;
  }
  if (!bExisted && !FlushFolder(folder, sError)) return false;
  return true;
}

std::vector<std::string> ReadRecordLines(const std::string& sPath, std::size_t* pnSkipped) {
  std::vector<std::string> lines;
  std::size_t nSkipped = 0;
  std::ifstream in(RecordNativePath(sPath), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Empty lines are passed over without being counted as damaged.
    if (line.empty()) continue;
    const std::optional<TJson> value = ParseJsonLine(line);
    if (value && value->is_object()) {
      lines.push_back(line);
    } else {
      ++nSkipped;
    }
  }
  if (pnSkipped != nullptr) *pnSkipped = nSkipped;
  return lines;
}
