/*
 * Parses update records, one JSON object a line, and hands each good one on as a TRecordLine.
 * ReadRecordFiles gives each file to a TFileLines, which cuts blocks into lines; TRecordLineReader
 * takes single texts from elsewhere. Both end in ParseLine, where helpers throw TWrongMember on a
 * bad member and the caller gets a reason instead. In files a bad line is counted and reading goes
 * on, while a file that cannot be opened or read ends it. The TRecordLine and the buffers are
 * reused, so a receiver copies what it keeps.
 */
#include "report/uRecordReader.h"

#include <simdjson.h>

#include <array>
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
// The buffer doubles from kBlock: 1, 2, 4, 8, then 16 MiB, so it meets this limit exactly.
constexpr std::size_t kMaxLine = std::size_t{16} << 20;

// Why a line is not read: the member that is missing or has the wrong type.
struct TWrongMember {
  // Points to a string literal at each throw, so ParseLine can return it after the exception is
  // gone.
  const char* sWhy;
};

// The members of a record line that the reports read. A line's object is walked once, its members
// picked by name, rather than searched for each name.
enum TMember : std::size_t {
  // The order has to match kMemberNames, as ReadLine uses one index for both; kMembers stays last
  // because it is the count.
  kStart,
  kEnd,
  kDuration,
  kHost,
  kProgram,
  kVersion,
  kPort,
  kId,
  kUsb,
  kImage,
  kOutcome,
  kRepeats,
  kJob,
  kMembers
};
constexpr std::array<std::string_view, kMembers> kMemberNames = {
    "start", "end", "duration_ms", "host",    "program", "version", "port",
    "id",    "usb", "image",       "outcome", "repeats", "job"};

// A member's value, or nothing when the object has no such member.
using TValue = std::optional<dom::element>;

// A null member is still a value here; only a failed lookup gives nothing.
TValue Member(dom::object object, const char* key) {
  dom::element value;
  if (object[key].get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

std::string_view Text(const TValue& value, const char* why) {
  std::string_view text;
  // Missing, null and any other type are all refused alike.
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) throw TWrongMember{why};
  return text;
}

// A text that may be missing or null: empty then.
std::string_view TextOrEmpty(const TValue& value, const char* why) {
  if (!value || value->is_null()) return {};
  return Text(value, why);
}

std::optional<std::int64_t> IntOrNull(const TValue& value, const char* why) {
  // Missing and null differ: the member has to be there, but may say that there is no number. A
  // fraction such as 1.5 is refused.
  if (!value) throw TWrongMember{why};
  if (value->is_null()) return std::nullopt;
  std::int64_t number = 0;
  if (value->get_int64().get(number) != simdjson::SUCCESS) throw TWrongMember{why};
  return number;
}

std::int64_t Count(const TValue& value, const char* why) {
  const std::optional<std::int64_t> number = IntOrNull(value, why);
  // Here null is refused too, and so are negative numbers.
  if (!number || *number < 0) throw TWrongMember{why};
  return *number;
}

// An object, or null (or missing, for members that older lines lack).
std::optional<dom::object> ObjectOrNull(const TValue& value, const char* why, bool bMayBeMissing) {
  if (!value) {
    // Lets a caller accept lines without the member, while a member of the wrong type is still
    // refused.
    if (bMayBeMissing) return std::nullopt;
    throw TWrongMember{why};
  }
  if (value->is_null()) return std::nullopt;
  dom::object inner;
  if (value->get_object().get(inner) != simdjson::SUCCESS) throw TWrongMember{why};
  return inner;
}

std::int64_t Time(const TValue& value, const char* why) {
  const std::optional<std::int64_t> ms = ParseIsoUtcMs(Text(value, why));
  if (!ms) throw TWrongMember{why};
  return *ms;
}

// Expects `line` freshly reset, since members that are null or absent are simply not assigned.
void ReadLine(dom::element document, TRecordLine& line) {
  dom::object record;
  if (document.get_object().get(record) != simdjson::SUCCESS) throw TWrongMember{"no object"};
  std::array<TValue, kMembers> members;
  for (const dom::key_value_pair field : record) {
    for (std::size_t i = 0; i < kMembers; ++i) {
      if (field.key == kMemberNames[i]) {
        // Names not in the list are passed over. If a name occurs twice, the later value replaces
        // the earlier one.
        members[i] = field.value;
        break;
      }
    }
  }
  line.iStartMs = Time(members[kStart], "start is no UTC time");
  line.iEndMs = Time(members[kEnd], "end is no UTC time");
  line.iDurationMs = Count(members[kDuration], "duration_ms is no whole number");
  line.sHost = Text(members[kHost], "host is no text");
  line.sProgram = Text(members[kProgram], "program is no text");
  line.sVersion = TextOrEmpty(members[kVersion], "version is no text");
  line.sPort = Text(members[kPort], "port is no text");
  line.sId = TextOrEmpty(members[kId], "id is no text");
  if (const auto usb = ObjectOrNull(members[kUsb], "usb is no object", false)) {
    line.bUsb = true;
    line.sSerial = TextOrEmpty(Member(*usb, "serial"), "usb.serial is no text");
    line.sVendorId = TextOrEmpty(Member(*usb, "vendor_id"), "usb.vendor_id is no text");
    line.sProductId = TextOrEmpty(Member(*usb, "product_id"), "usb.product_id is no text");
    line.sUsbPath = TextOrEmpty(Member(*usb, "path"), "usb.path is no text");
  }
  if (const auto image = ObjectOrNull(members[kImage], "image is no object", false)) {
    line.bImage = true;
    line.sImageName = TextOrEmpty(Member(*image, "name"), "image.name is no text");
    line.sImageVersion = TextOrEmpty(Member(*image, "version"), "image.version is no text");
    line.sImageSha256 = TextOrEmpty(Member(*image, "sha256"), "image.sha256 is no text");
    const TValue file = Member(*image, "file");
    // Left unset when missing or null, which keeps "no file" apart from an empty name.
    if (file && !file->is_null()) line.sImageFile = Text(file, "image.file is no text");
  }
  const auto outcome = ObjectOrNull(members[kOutcome], "outcome is no object", false);
  // ObjectOrNull lets null through, but a line without an outcome has no result to report.
  if (!outcome) throw TWrongMember{"outcome is no object"};
  line.iFinalCode =
      IntOrNull(Member(*outcome, "final_code"), "outcome.final_code is no whole number");
  line.iErrorCode =
      IntOrNull(Member(*outcome, "error_code"), "outcome.error_code is no whole number");
  line.sText = Text(Member(*outcome, "text"), "outcome.text is no text");
  const TValue success = Member(*outcome, "success");
  if (!success || success->get_bool().get(line.bSuccess) != simdjson::SUCCESS) {
    throw TWrongMember{"outcome.success is no boolean"};
  }
  line.iRepeats = Count(members[kRepeats], "repeats is no whole number");
  if (const auto job = ObjectOrNull(members[kJob], "job is no object", true)) {
    line.bJob = true;
    // A job may be absent, but one that is there needs a name.
    line.sJobName = Text(Member(*job, "name"), "job.name is no text");
    line.sJobFile = TextOrEmpty(Member(*job, "file"), "job.file is no text");
    line.sJobSha256 = TextOrEmpty(Member(*job, "sha256"), "job.sha256 is no text");
  }
}

// The line's bytes end at `text + size`; the buffer holds SIMDJSON_PADDING readable bytes after it.
const char* ParseLine(dom::parser& parser, const char* text, std::size_t size, TRecordLine& line) {
  // Clears what the previous line left, so that its serial or job cannot show up in this one.
  line = TRecordLine{};
  line.sLine = std::string_view(text, size);
  dom::element document;
  // false tells simdjson not to copy the text into a padded buffer of its own, which is why the
  // caller must provide the padding.
  const simdjson::error_code error = parser.parse(text, size, false).get(document);
  if (error != simdjson::SUCCESS) {
    // A power loss leaves the start of a line: valid as far as it goes, its object never closed.
    const bool cut = error == simdjson::TAPE_ERROR || error == simdjson::UNCLOSED_STRING ||
                     error == simdjson::INCOMPLETE_ARRAY_OR_OBJECT;
    // A line that stops inside a string, as in {"start":"20, is "cut short"; one that begins with
    // anything but a brace is "not JSON".
    return cut && size > 0 && text[0] == '{' ? "cut short" : "not JSON";
  }
  try {
    ReadLine(document, line);
  } catch (const TWrongMember& wrong) {
    return wrong.sWhy;
  }
  return nullptr;
}

// An empty text counts as blank too.
bool Blank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::filesystem::path PathOf(const std::string& sUtf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(sUtf8.data()), sUtf8.size()));
}

class TFileLines {
 public:
  // Keeps references to all three arguments, so they must outlive the object. The buffer is always
  // the usable size plus the parser's padding.
  TFileLines(const std::string& sFile, const std::function<void(const TRecordLine&)>& take,
             TReadSummary& summary)
      : FsFile(sFile),
        FTake(take),
        FSummary(summary),
        FBuffer(kBlock + simdjson::SIMDJSON_PADDING) {}

  // Each round fills the buffer, hands over the complete lines and moves the unfinished rest to
  // the front.
  bool Read(std::string& sError) {
    std::ifstream in(PathOf(FsFile), std::ios::binary);
    if (!in) {
      sError = FsFile + ": cannot be opened: " + std::strerror(errno);
      return false;
    }
    std::size_t used = 0;   // bytes in the buffer not yet handed over
    bool skipping = false;  // inside a line too long to read
    for (;;) {
      // Never 0: a buffer left full by the previous round was enlarged or emptied at the end of
      // it.
      const std::size_t room = FBuffer.size() - simdjson::SIMDJSON_PADDING - used;
      in.read(FBuffer.data() + used, static_cast<std::streamsize>(room));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (in.bad()) {
        sError = FsFile + ": cannot be read: " + std::strerror(errno);
        return false;
      }
      used += got;
      // read() returns fewer bytes than asked for only at the end of the file, errors being
      // handled above.
      const bool end = got < room;
      std::size_t from = 0;
      for (;;) {
        const void* found = std::memchr(FBuffer.data() + from, '\n', used - from);
        if (found == nullptr) break;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - FBuffer.data());
        if (skipping) {
          // This newline ends the overlong line, which was numbered and counted when skipping
          // began.
          skipping = false;
        } else {
          Line(FBuffer.data() + from, at - from);
        }
        from = at + 1;
      }
      // Has to wait until the lines have been handed over, as it overwrites their bytes. The
      // ranges may overlap, hence memmove.
      std::memmove(FBuffer.data(), FBuffer.data() + from, used - from);
      used -= from;
      if (end) {
        // The last line may lack its newline.
        if (used > 0 && !skipping) Line(FBuffer.data(), used);
        return true;
      }
      // Full without a newline: the line goes on beyond the buffer.
      if (used == FBuffer.size() - simdjson::SIMDJSON_PADDING) {
        if (!skipping && FBuffer.size() - simdjson::SIMDJSON_PADDING < kMaxLine) {
          FBuffer.resize((FBuffer.size() - simdjson::SIMDJSON_PADDING) * 2 +
                         simdjson::SIMDJSON_PADDING);
        } else {
          // Counted once, at the first full buffer; further pieces are dropped until a newline
          // turns up.
          if (!skipping) Bad(++FiLine, "longer than 16 MiB");
          skipping = true;
          used = 0;
        }
      }
    }
  }

 private:
  void Line(const char* text, std::size_t size) {
    // Counts blank and bad lines too, so the number matches what an editor shows.
    ++FiLine;
    // Takes off the CR of a CR LF line end, which would otherwise stay in sLine.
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

// The empty text is for values outside the enumeration.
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

// Success outranks any error code, and a line without an error code that did not succeed counts as
// failed.
TRecordResult TRecordLine::Result() const {
  if (bSuccess) return TRecordResult::kPassed;
  // The operator or the station stopped it: no verdict on the logger.
  if (iErrorCode == Err::kCancelled) return TRecordResult::kCancelled;
  return TRecordResult::kFailed;
}

bool TRecordFilter::Takes(const TRecordLine& line, std::int64_t iLocalDay) const {
  // Both days are inclusive, and conditions that are not set let everything pass.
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
    // Noted before reading, so a file that fails is listed too. Lines taken before the failure
    // stay taken, and files after it are not read.
    summary.files.push_back(file);
    // A new object for each file starts the line numbers at 1 again.
    TFileLines lines(file, take, summary);
    if (!lines.Read(sError)) return false;
  }
  return true;
}

struct TRecordLineReader::TParser {
  dom::parser parser;
};

TRecordLineReader::TRecordLineReader() : FParser(std::make_unique<TParser>()) {}

// Defined here because the unique_ptr needs the complete TParser to delete it.
TRecordLineReader::~TRecordLineReader() = default;

const char* TRecordLineReader::Read(std::string_view text, TRecordLine& line) {
  // simdjson reads up to SIMDJSON_PADDING bytes past the end of what it parses.
  if (FBuffer.size() < text.size() + simdjson::SIMDJSON_PADDING) {
    // Only ever grows, so texts of similar length cause no new allocation.
    FBuffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
  }
  std::memcpy(FBuffer.data(), text.data(), text.size());
  return ParseLine(FParser->parser, FBuffer.data(), text.size(), line);
}
