/*
 * Collects what happens during one update and renders it as one line of JSON. Direct calls and
 * parsed event lines feed the same builder: OnJsonObject reads an event and passes it on to
 * StartAttempt, OnImage and OnNotification. Start comes first, as it sets the id and the start
 * time; StartAttempt follows for the first worker and again for each repeat, then Finish, then
 * ToJsonLine, which only reads the state. The free functions around the builder format images and
 * times and find the default record file.
 */
#include "record/uUpdateRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "link/uNotificationSink.h"
#include "record/uJsonLine.h"
#include "record/uUuid.h"
#include "uVersion.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The environment variable `name`, empty when it is not set.
std::string Env(const char* name) {
  // getenv gives null for a variable that is not set, and a std::string must not be built from
  // null. Unset and empty look alike to the callers, which test only for empty.
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}
#endif

// 0..999 with three digits.
std::string Milliseconds3(int ms) {
  // Pads with zeros, so 7 becomes "007"; without that, .7 would read as 700 ms.
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%03d", ms);
  return text.data();
}

// The two platforms differ in argument order and in how they report success. Both fill the
// caller's own struct, so no static buffer is shared between threads. False means that the time
// has no calendar form.
bool UtcFields(std::time_t seconds, std::tm& fields) {
#ifdef _WIN32
  return gmtime_s(&fields, &seconds) == 0;
#else
  return gmtime_r(&seconds, &fields) != nullptr;
#endif
}

}  // namespace

TRecordImage RecordImageOf(const TBl3FileHeader& header, const std::optional<std::string>& sFile,
                           const std::optional<std::string>& sSha256) {
  std::array<char, 32> version{};
  // The precision pads the minor number to two digits: 1 and 6 give "1.06", 1 and 12 give "1.12".
  std::snprintf(version.data(), version.size(), "%d.%.2d", header.orv_verH, header.orv_verL);
  return {GetClassText(header.orv_class), version.data(), header.orv_date, sFile, sSha256};
}

// OnJsonObject reads these same five keys back from an event's "image" member, so a key renamed
// here must be renamed there too. The JSON type keeps the members in the order written.
TJson RecordImageJson(const TRecordImage& image) {
  return {{"name", image.sName},
          {"version", image.sVersion},
          {"date", image.sDate},
          {"file", OptionalText(image.sFile)},
          {"sha256", OptionalText(image.sSha256)}};
}

// With no final code the record's "success" comes out false, since an empty optional never equals
// Notify::kDone. "killed by signal 9" gives "Update process ended abnormally (killed by signal
// 9)".
TRecordOutcome AbnormalEndOutcome(const std::string& sHow) {
  return {std::nullopt, std::nullopt, "Update process ended abnormally (" + sHow + ")"};
}

// The id takes its time from the start of the update, not from its end. Attempts, logger values
// and image are not reset here, so a second update needs a new builder.
void TUpdateRecordBuilder::Start(const TRecordStart& start) {
  FStart = start;
  FsId = UuidText(UuidV7(start.start));
}

void TUpdateRecordBuilder::StartAttempt() {
  // Three calls make Repeats() return 2.
  ++FiAttempts;
  // A repeat identifies the logger again before it programs; with the flag still set, that class
  // would be taken for the one after the update. The logger values already collected stay.
  FbProgrammingBegun = false;
}

// Class reports 5, 5, then kProgramming, then 7 leave iClass at 5 and iClassAfterUpdate at 7. The
// other values are simply overwritten, so their last report counts.
void TUpdateRecordBuilder::OnNotification(int code, int value) {
  switch (code) {
    case Notify::kClass:
      // Identification reports the class once or twice; after programming the restarted logger
      // reports the class of its new firmware.
      if (FbProgrammingBegun) {
        FLogger.iClassAfterUpdate = value;
      } else if (!FLogger.iClass) {
        // The first class also survives repeats, because StartAttempt does not clear it.
        FLogger.iClass = value;
      }
      break;
    case Notify::kBootVersion:
      FLogger.iBootLoaderVersion = value;
      break;
    case Notify::kPlatform:
      FLogger.iPlatform = value;
      break;
    case Notify::kPrint:
      FLogger.iPrint = value;
      break;
    case Notify::kInfo:
      FLogger.iInfo = value;
      break;
    case Notify::kUpdateClass:
      FLogger.iUpdateClass = value;
      break;
    case Notify::kProgramming:
      FbProgrammingBegun = true;
      break;
    // Other codes leave the record as it is; how the update ended comes in through Finish.
    default:
      break;
  }
}

// A later image replaces the earlier one, so after repeats the record names the last image
// reported.
void TUpdateRecordBuilder::OnImage(const TRecordImage& image) {
  FImage = image;
}

bool TUpdateRecordBuilder::OnJsonEvent(std::string_view line) {
  const std::optional<TJson> event = ParseJsonLine(line);
  return event && OnJsonObject(*event);
}

bool TUpdateRecordBuilder::OnJsonObject(const TJson& event) {
  // Valid JSON may also be a bare number or an array, which has no members to look up.
  if (!event.is_object()) return false;
  // A missing type becomes an empty text, matches no kind below and ends in false.
  const std::string kind = JsonString(event, "type").value_or("");
  if (kind == "start") {
    StartAttempt();
    return true;
  }
  if (kind == "notification") {
    const std::optional<int> code = JsonInt(event, "code");
    const std::optional<int> value = JsonInt(event, "value");
    // Checked before anything is stored, so a rejected notification leaves neither its image nor
    // its value behind.
    if (!code || !value) return false;
    // The image is recognised by its member, whatever the code is, and is stored before the
    // notification is handled, in the same order as in TUpdateRecorder::Notified.
    if (const TJson* image = JsonMember(event, "image"); image != nullptr && image->is_object()) {
      // "sha256" is missing in the lines of older programs: it stays empty.
      OnImage({JsonString(*image, "name").value_or(""), JsonString(*image, "version").value_or(""),
               JsonString(*image, "date").value_or(""), JsonString(*image, "file"),
               JsonString(*image, "sha256")});
    }
    OnNotification(*code, *value);
    return true;
  }
  if (kind == "outcome") {
    // This only keeps the outcome. The record takes its outcome and end time from Finish, so the
    // caller has to pass this one on there.
    FJsonOutcome = TRecordOutcome{JsonInt(event, "final_code"), JsonInt(event, "error_code"),
                                  JsonString(event, "info").value_or("")};
    return true;
  }
  return false;
}

void TUpdateRecordBuilder::Finish(const TRecordOutcome& outcome, TRecordClock::time_point end) {
  FOutcome = outcome;
  FEnd = end;
}

std::string TUpdateRecordBuilder::ToJsonLine() const {
  // Both times come from the system clock, which may be set back during an update. A negative
  // difference is therefore written as 0 below, while "start" and "end" keep the times as read.
  const auto durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - FStart.start).count();
  // Starts as null, so that the "usb" key is in every line, also for a port without a USB
  // identity; "job" and "image" work the same way.
  TJson usb = nullptr;
  if (FStart.usb) {
    usb = {{"vendor_id", FStart.usb->sVendorId},
           {"product_id", FStart.usb->sProductId},
           {"serial", OptionalText(FStart.usb->sSerial)},
           {"path", FStart.usb->sPath.empty() ? TJson(nullptr) : TJson(FStart.usb->sPath)}};
  }
  TJson job = nullptr;
  if (FStart.job) {
    job = {
        {"name", FStart.job->sName}, {"file", FStart.job->sFile}, {"sha256", FStart.job->sSha256}};
  }
  // Both branches have to be TJson, as the conditional operator needs one common type.
  const TJson image = FImage ? RecordImageJson(*FImage) : TJson(nullptr);
  // A braced list becomes an object only while every entry is a pair that begins with a text; one
  // entry of another shape would turn the whole list into an array. "success" follows from the
  // final code alone, not from the error code or the text.
  const TJson record = {{"start", IsoUtc(FStart.start)},
                        {"end", IsoUtc(FEnd)},
                        {"duration_ms", std::max<std::int64_t>(0, durationMs)},
                        {"host", FStart.sHost},
                        {"program", FStart.sProgram},
                        {"version", TRAVIK_VERSION},
                        {"port", FStart.sPort},
                        {"usb", usb},
                        {"logger",
                         {{"class", OptionalInt(FLogger.iClass)},
                          {"boot_loader_version", OptionalInt(FLogger.iBootLoaderVersion)},
                          {"platform", OptionalInt(FLogger.iPlatform)},
                          {"print", OptionalInt(FLogger.iPrint)},
                          {"info", OptionalInt(FLogger.iInfo)},
                          {"update_class", OptionalInt(FLogger.iUpdateClass)},
                          {"class_after_update", OptionalInt(FLogger.iClassAfterUpdate)}}},
                        {"image", image},
                        {"outcome",
                         {{"final_code", OptionalInt(FOutcome.iFinalCode)},
                          {"error_code", OptionalInt(FOutcome.iErrorCode)},
                          {"text", FOutcome.sText},
                          {"success", FOutcome.iFinalCode == Notify::kDone}}},
                        {"repeats", Repeats()},
                        // New members go last: those before stay where readers of older lines
                        // find them.
                        {"job", job},
                        {"id", FsId}};
  return JsonLineText(record) + "\n";
}

// Splits the time into whole seconds, which the calendar functions take, and the 0 to 999
// milliseconds left over. 1500 ms after the epoch gives "1970-01-01T00:00:01.500Z".
std::string IsoUtc(TRecordClock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Rounds down before 1970 too, where plain division would round towards zero and leave negative
  // milliseconds. For -1 ms, (-1 - 999) / 1000 is -1 second, and -1 + 1000 leaves 999 ms.
  const auto seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm fields{};
  if (!UtcFields(seconds, fields)) return std::string();
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &fields);
  return std::string(text.data()) + "." +
         Milliseconds3(static_cast<int>(ms - std::int64_t{seconds} * 1000)) + "Z";
}

std::string DefaultRecordPath() {
#ifdef _WIN32
  // Read wide: a profile folder may hold characters that the ANSI code page lacks.
  const wchar_t* localAppData = _wgetenv(L"LOCALAPPDATA");
  // An empty value counts as not set; joined with the folder names it would give a path relative
  // to the current folder.
  if (localAppData == nullptr || *localAppData == L'\0') return std::string();
  return RecordPathText(fs::path(localAppData) / "travik" / "updates.jsonl");
#else
  // A relative XDG_STATE_HOME is invalid and ignored, as the base-directory rules say.
  const std::string stateHome = Env("XDG_STATE_HOME");
  if (!stateHome.empty() && fs::path(stateHome).is_absolute()) {
    return (fs::path(stateHome) / "travik" / "updates.jsonl").string();
  }
  const std::string home = Env("HOME");
  // An empty HOME would likewise make the path relative, so the caller gets an empty text instead.
  if (home.empty()) return std::string();
  return (fs::path(home) / ".local" / "state" / "travik" / "updates.jsonl").string();
#endif
}

// Names the variables that DefaultRecordPath reads on the same platform; the two change together.
std::string NoDefaultRecordPathText() {
#ifdef _WIN32
  return "LOCALAPPDATA is not set";
#else
  return "neither XDG_STATE_HOME nor HOME is set";
#endif
}
