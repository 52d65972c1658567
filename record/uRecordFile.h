// The record file: whole lines appended by several programs at once (on several machines, when the
// file is on a network share), and read back. The shared rules are in uRecordFile.cpp; the system's
// own calls in one back end: uRecordFilePosix.cpp or uRecordFileWin32.cpp.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// Appends `sLine` (one whole line, line end included) to the record file `sPath`, creating the file
// and its folders as needed, with one write and then a flush to the disk, so that lines of several
// programs appending at once never mix. When the file does not end with a line end (a line cut
// short by a power loss) the new line begins on a fresh line. False, with `sError` saying why,
// when the line may not be in the file whole.
bool AppendRecordLine(const std::string& sPath, const std::string& sLine, std::string& sError);

// The lines of a record file that are whole JSON objects, in their order. A line cut short (by a
// power loss, the last one mostly) or otherwise damaged is skipped and counted in `pnSkipped`.
std::vector<std::string> ReadRecordLines(const std::string& sPath,
                                         std::size_t* pnSkipped = nullptr);

// What each back end provides.

// Record paths are UTF-8 text on Windows, as the programs' arguments are, and bytes elsewhere; a
// std::filesystem::path made from a narrow string on Windows would take it in the ANSI code page.
std::filesystem::path RecordNativePath(const std::string& sPath);
std::string RecordPathText(const std::filesystem::path& path);

// Appends `sData` to the file `path` (created when missing) with one write, then flushes the file
// to the disk. The whole file's lock is held meanwhile, as appends from several machines to a file
// on a share are not kept apart otherwise. When the file's last byte is not a line end, a line end
// is written before `sData`. False, with the system's words in `sError`, when the file cannot be
// opened or `sData` may not be in it whole.
bool AppendToFile(const std::filesystem::path& path, const std::string& sData, std::string& sError);

// After a file was created in `folder`: the folder's entry of it to the disk, or a power loss could
// lose the whole file with the line flushed into it. False, with why in `sError`, when it failed.
bool FlushFolder(const std::filesystem::path& folder, std::string& sError);
