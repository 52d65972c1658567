#include "report/uRecordReader.h"

#include <simdjson.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "link/uCommThread.h"
#include "report/uRecordTime.h"

namespace dom = simdjson::dom;

namespace {

// Blocks of 1 MiB: a record line is below 1 KiB; a longer one makes the block grow, up to
// kMaxLine, beyond which the line is counted bad and skipped to its end.
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// Why a line is not read: the member that is missing or has the wrong type.
struct TWrongMember {
  const char* sWhy;
};

std::string_view Text(dom::object object, const char* key, const char* why) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) throw TWrongMember{why};
  return value;
}

// A text that may be missing or null: empty then.
std::string_view TextOrEmpty(dom::object object, const char* key, const char* why) {
  dom::element value;
  if (object[key].get(value) != simdjson::SUCCESS || value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) throw TWrongMember{why};
  return text;
}

std::optional<std::int64_t> IntOrNull(dom::object object, const char* key, const char* why) {
  dom::element value;
  if (object[key].get(value) != simdjson::SUCCESS) throw TWrongMember{why};
  if (value.is_null()) return std::nullopt;
  std::int64_t number = 0;
  if (value.get_int64().get(number) != simdjson::SUCCESS) throw TWrongMember{why};
  return number;
}

// An object member that is an object, or null (or missing, for members that older lines lack).
std::optional<dom::object> ObjectOrNull(dom::object object, const char* key, const char* why,
                                        bool bMayBeMissing) {
  dom::element value;
  if (object[key].get(value) != simdjson::SUCCESS) {
    if (bMayBeMissing) return std::nullopt;
    throw TWrongMember{why};
  }
  if (value.is_null()) return std::nullopt;
  dom::object inner;
  if (value.get_object().get(inner) != simdjson::SUCCESS) throw TWrongMember{why};
  return inner;
}

std::int64_t Time(dom::object object, const char* key, const char* why) {
  const std::optional<std::int64_t> ms = ParseIsoUtcMs(Text(object, key, why));
  if (!ms) throw TWrongMember{why};
  return *ms;
}

void ReadLine(dom::element document, TRecordLine& line) {
  dom::object record;
  if (document.get_object().get(record) != simdjson::SUCCESS) throw TWrongMember{"no object"};
  line.iStartMs = Time(record, "start", "start is no UTC time");
  line.iEndMs = Time(record, "end", "end is no UTC time");
  const std::optional<std::int64_t> duration =
      IntOrNull(record, "duration_ms", "duration_ms is no whole number");
  if (!duration || *duration < 0) throw TWrongMember{"duration_ms is no whole number"};
  line.iDurationMs = *duration;
  line.sHost = Text(record, "host", "host is no text");
  line.sProgram = Text(record, "program", "program is no text");
  line.sVersion = TextOrEmpty(record, "version", "version is no text");
  line.sPort = Text(record, "port", "port is no text");
  line.sId = TextOrEmpty(record, "id", "id is no text");
  if (const auto usb = ObjectOrNull(record, "usb", "usb is no object", false)) {
    line.bUsb = true;
    line.sSerial = TextOrEmpty(*usb, "serial", "usb.serial is no text");
    line.sVendorId = TextOrEmpty(*usb, "vendor_id", "usb.vendor_id is no text");
    line.sProductId = TextOrEmpty(*usb, "product_id", "usb.product_id is no text");
    line.sUsbPath = TextOrEmpty(*usb, "path", "usb.path is no text");
  }
  if (const auto image = ObjectOrNull(record, "image", "image is no object", false)) {
    line.bImage = true;
    line.sImageName = TextOrEmpty(*image, "name", "image.name is no text");
    line.sImageVersion = TextOrEmpty(*image, "version", "image.version is no text");
    line.sImageSha256 = TextOrEmpty(*image, "sha256", "image.sha256 is no text");
    dom::element file;
    if ((*image)["file"].get(file) == simdjson::SUCCESS && !file.is_null()) {
      std::string_view path;
      if (file.get_string().get(path) != simdjson::SUCCESS) {
        throw TWrongMember{"image.file is no text"};
      }
      line.sImageFile = path;
    }
  }
  const auto outcome = ObjectOrNull(record, "outcome", "outcome is no object", false);
  if (!outcome) throw TWrongMember{"outcome is no object"};
  line.iFinalCode = IntOrNull(*outcome, "final_code", "outcome.final_code is no whole number");
  line.iErrorCode = IntOrNull(*outcome, "error_code", "outcome.error_code is no whole number");
  line.sText = Text(*outcome, "text", "outcome.text is no text");
  if ((*outcome)["success"].get_bool().get(line.bSuccess) != simdjson::SUCCESS) {
    throw TWrongMember{"outcome.success is no boolean"};
  }
  const std::optional<std::int64_t> repeats =
      IntOrNull(record, "repeats", "repeats is no whole number");
  if (!repeats || *repeats < 0) throw TWrongMember{"repeats is no whole number"};
  line.iRepeats = *repeats;
  if (const auto job = ObjectOrNull(record, "job", "job is no object", true)) {
    line.bJob = true;
    line.sJobName = Text(*job, "name", "job.name is no text");
    line.sJobFile = TextOrEmpty(*job, "file", "job.file is no text");
    line.sJobSha256 = TextOrEmpty(*job, "sha256", "job.sha256 is no text");
  }
}

// The line's bytes end at `text + size`; the buffer holds SIMDJSON_PADDING readable bytes after it.
const char* ParseLine(dom::parser& parser, const char* text, std::size_t size, TRecordLine& line) {
  line = TRecordLine{};
  line.sLine = std::string_view(text, size);
  dom::element document;
  const simdjson::error_code error = parser.parse(text, size, false).get(document);
  if (error != simdjson::SUCCESS) {
    // A power loss leaves the start of a line: valid as far as it goes, its object never closed.
    const bool cut = error == simdjson::TAPE_ERROR || error == simdjson::UNCLOSED_STRING ||
                     error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT;
    return cut && size > 0 && text[0] == '{' ? "cut short" : "not JSON";
  }
  try {
    ReadLine(document, line);
  } catch (const TWrongMember& wrong) {
    return wrong.sWhy;
  }
  return nullptr;
}

bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::filesystem::path PathOf(const std::string& sUtf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(sUtf8.data()), sUtf8.size()));
}

class TFileLines {
 public:
  TFileLines(const std::string& sFile, const std::function<void(const TRecordLine&)>& take,
             TReadSummary& summary)
      : FsFile(sFile),
        FTake(take),
        FSummary(summary),
        FBuffer(kBlock + simdjson::SIMDJSON_PADDING) {}

  bool Read(std::string& sError) {
    std::ifstream in(PathOf(FsFile), std::ios::binary);
    if (!in) {
      sError = FsFile + ": cannot be opened: " + std::strerror(errno);
      return false;
    }
    std::size_t used = 0;   // bytes in the buffer not yet handed over
    bool skipping = false;  // inside a line too long to read
    for (;;) {
      const std::size_t room = FBuffer.size() - simdjson::SIMDJSON_PADDING - used;
      in.read(FBuffer.data() + used, static_cast<std::streamsize>(room));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (in.bad()) {
        sError = FsFile + ": cannot be read: " + std::strerror(errno);
        return false;
      }
      used += got;
      const bool end = got < room;
      std::size_t from = 0;
      for (;;) {
        const void* found = std::memchr(FBuffer.data() + from, '\n', used - from);
        if (found == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - FBuffer.data());
        if (skipping) {
          skipping = false;
        } else {
          Line(FBuffer.data() + from, at - from);
        }
        from = at + 1;
      }
      std::memmove(FBuffer.data(), FBuffer.data() + from, used - from);
      used -= from;
      if (end) {
        if (used > 0 && !skipping) Line(FBuffer.data(), used);
        return true;
      }
      if (used == FBuffer.size() - simdjson::SIMDJSON_PADDING) {
        if (!skipping && FBuffer.size() - simdjson::SIMDJSON_PADDING < kMaxLine) {
          FBuffer.resize((FBuffer.size() - simdjson::SIMDJSON_PADDING) * 2 +
                         simdjson::SIMDJSON_PADDING);
        } else {
          if (!skipping) Bad(++FiLine, "longer than 16 MiB");
          skipping = true;
          used = 0;
        }
      }
    }
  }

 private:
  void Line(const char* text, std::size_t size) {
    ++FiLine;
    if (size > 0 && text[size - 1] == '\r') --size;
    if (Blank(std::string_view(text, size))) return;
    // The bytes after the line are its padding; the parser reads them but does not change them.
    if (const char* why = ParseLine(FParser, text, size, FLine)) {
      Bad(FiLine, why);
      return;
    }
    ++FSummary.nLines;
    FTake(FLine);
  }

  void Bad(std::uint64_t iLine, const char* why) {
    ++FSummary.nBadLines;
    if (FSummary.badLines.size() < TReadSummary::kMaxBadLinesKept) {
      FSummary.badLines.push_back({FsFile, iLine, why});
    }
  }

  const std::string& FsFile;
  const std::function<void(const TRecordLine&)>& FTake;
  TReadSummary& FSummary;
  std::vector<char> FBuffer;
  dom::parser FParser;
  TRecordLine FLine;
  std::uint64_t FiLine = 0;
};

}  // namespace

const char* RecordResultWord(TRecordResult result) {
  switch (result) {
    case TRecordResult::kPassed:
      return "passed";
    case TRecordResult::kFailed:
      return "failed";
    case TRecordResult::kCancelled:
      return "cancelled";
  }
  return "";
}

TRecordResult TRecordLine::Result() const {
  if (bSuccess) return TRecordResult::kPassed;
  // The operator or the station stopped it: no verdict on the logger.
  if (iErrorCode == Err::kCancelled) return TRecordResult::kCancelled;
  return TRecordResult::kFailed;
}

bool TRecordFilter::Takes(const TRecordLine& line, std::int64_t iLocalDay) const {
  if (iSinceDay && iLocalDay < *iSinceDay) return false;
  if (iUntilDay && iLocalDay > *iUntilDay) return false;
  if (sHost && line.sHost != *sHost) return false;
  if (sJob && (!line.bJob || line.sJobName != *sJob)) return false;
  return true;
}

bool ReadRecordFiles(const std::vector<std::string>& files,
                     const std::function<void(const TRecordLine&)>& take, TReadSummary& summary,
                     std::string& sError) {
  for (const std::string& file : files) {
    summary.files.push_back(file);
    TFileLines lines(file, take, summary);
    if (!lines.Read(sError)) return false;
  }
  return true;
}
