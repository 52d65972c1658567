// Reads update records for the reports: files of JSON lines that may be years long, read as a
// stream in blocks (never a whole file in memory) and parsed line by line with simdjson. A line
// that is cut short, is no JSON or holds a member of the wrong type is counted and named with its
// file and line number, and reading goes on: a record is outside input, and a power loss may have
// cut its last line.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How an update ended, as the report counts it.
enum class TRecordResult { kPassed, kFailed, kCancelled };
const char* RecordResultWord(TRecordResult result);

// One record line as the reports read it. The texts point into the reader's buffers and are valid
// only during the call that hands the line over.
struct TRecordLine {
  std::int64_t iStartMs = 0;  // UTC, milliseconds since 1970
  std::int64_t iEndMs = 0;
  std::int64_t iDurationMs = 0;
  std::string_view sHost;
  std::string_view sProgram;
  std::string_view sVersion;
  std::string_view sPort;
  std::string_view sId;  // empty in lines of older versions
  // The USB device: its place on the bus where the line has it ("1-1.3"), else empty.
  bool bUsb = false;
  std::string_view sSerial;  // empty when the line names none
  std::string_view sVendorId;
  std::string_view sProductId;
  std::string_view sUsbPath;
  bool bImage = false;  // programming began
  std::string_view sImageName;
  std::string_view sImageVersion;
  std::string_view sImageSha256;               // empty in lines of older versions
  std::optional<std::string_view> sImageFile;  // empty: the built-in image
  std::optional<std::int64_t> iFinalCode;
  std::optional<std::int64_t> iErrorCode;
  std::string_view sText;
  bool bSuccess = false;
  std::int64_t iRepeats = 0;
  bool bJob = false;
  std::string_view sJobName;
  std::string_view sJobFile;
  std::string_view sJobSha256;
  std::string_view sLine;  // the whole line, without its end

  // The slot of a station: the USB path where the line has it, else the port.
  std::string_view Slot() const { return sUsbPath.empty() ? sPort : sUsbPath; }
  TRecordResult Result() const;
};

// A line that was not read.
struct TBadLine {
  std::string sFile;
  std::uint64_t iLine = 0;
  std::string sWhy;  // "cut short", "not JSON", "outcome.success is no boolean"
};

// What reading found besides the lines.
struct TReadSummary {
  std::uint64_t nLines = 0;  // lines read well, filtered or not
  std::uint64_t nBadLines = 0;
  std::vector<TBadLine> badLines;  // the first kMaxBadLinesKept of them
  std::vector<std::string> files;
  // Where the lines came from when not from files: "postgresql host:port/db" (its rows).
  std::string sDatabase;
  static constexpr std::size_t kMaxBadLinesKept = 100;
};

// The lines a report takes: local days of the start from/to (inclusive), one host, one job.
struct TRecordFilter {
  std::optional<std::int64_t> iSinceDay;
  std::optional<std::int64_t> iUntilDay;
  std::optional<std::string> sHost;
  std::optional<std::string> sJob;

  // Whether the filter takes `line`, which started on the local day `iLocalDay`.
  bool Takes(const TRecordLine& line, std::int64_t iLocalDay) const;
  bool Empty() const { return !iSinceDay && !iUntilDay && !sHost && !sJob; }
};

// Reads `files` one after the other as one record and hands each good line to `take`. False, with
// `sError` saying why, when a file cannot be opened or read; the lines before were handed over.
bool ReadRecordFiles(const std::vector<std::string>& files,
                     const std::function<void(const TRecordLine&)>& take, TReadSummary& summary,
                     std::string& sError);

// Reads single record lines (for lines that do not come from a file: the plant database's rows),
// as ReadRecordFiles reads each line of a file.
class TRecordLineReader {
 public:
  TRecordLineReader();
  ~TRecordLineReader();
  TRecordLineReader(const TRecordLineReader&) = delete;
  TRecordLineReader& operator=(const TRecordLineReader&) = delete;

  // Reads `text` (one line without its end) into `line`, whose texts then point into the reader
  // until the next call. Null when it was read, else why not ("outcome.text is no text").
  const char* Read(std::string_view text, TRecordLine& line);

 private:
  struct TParser;
  std::unique_ptr<TParser> FParser;
  std::vector<char> FBuffer;
};
