#include "record/uUpdateRecord.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "link/uNotificationSink.h"
#include "record/uRecordJson.h"
#include "uVersion.h"

#ifdef _WIN32
#include <windows.h>

#include "link/uWin32Handle.h"
#include "link/uWin32Text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace fs = std::filesystem;

namespace {

// Record paths are UTF-8 text on Windows, as the programs' arguments are, and bytes elsewhere; a
// std::filesystem::path made from a narrow string on Windows would take it in the ANSI code page.
fs::path NativePath(const std::string& sPath) {
#ifdef _WIN32
  return fs::path(Widen(sPath));
#else
  return fs::path(sPath);
#endif
}

std::string PathText(const fs::path& path) {
#ifdef _WIN32
  return Narrow(path.wstring());
#else
  return path.string();
#endif
}

// The environment variable `name`, empty when it is not set.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The first line of a sysfs attribute file, without white space around it.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  const auto first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  const auto last = line.find_last_not_of(" \t\r\n");
  return line.substr(first, last - first + 1);
}

// The folder that the tty's "device" link leads to, looked up by the port's own name and then by
// the name of what it links to (/dev/serial/by-id/... or a link made by the simulated logger).
std::optional<fs::path> TtyDevice(const std::string& sPort, const fs::path& ttyClass) {
  std::vector<std::string> names{fs::path(sPort).filename().string()};
  std::error_code ec;
  const fs::path target = fs::canonical(sPort, ec);
  if (!ec) names.push_back(target.filename().string());
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const fs::path device = fs::canonical(ttyClass / name / "device", ec);
    if (!ec) return device;
  }
  return std::nullopt;
}

// 0..999 with three digits.
std::string Milliseconds3(int ms) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%03d", ms);
  return text.data();
}

#ifdef _WIN32

std::string SystemHostName() {
  std::array<char, MAX_COMPUTERNAME_LENGTH + 1> name{};
  DWORD size = static_cast<DWORD>(name.size());
  return GetComputerNameA(name.data(), &size) ? std::string(name.data(), size) : std::string();
}

bool UtcFields(std::time_t seconds, std::tm& fields) {
  return gmtime_s(&fields, &seconds) == 0;
}

std::string SystemErrorText(DWORD error) {
  return std::system_category().message(static_cast<int>(error));
}

// A file opened for appending: every write goes to the end of the file, as one piece, whoever else
// appends at the same time. Every appender also holds the whole file's lock while it appends, as
// appends from several machines to a file on a share are not kept apart otherwise.
class TAppendFile {
 public:
  explicit TAppendFile(const fs::path& path)
      : FHandle(CreateFileW(path.wstring().c_str(), GENERIC_READ | FILE_APPEND_DATA,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!FHandle.Valid()) {
      FsError = SystemErrorText(GetLastError());
      return;
    }
    OVERLAPPED from{};
    FbLocked =
        LockFileEx(FHandle.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &from) != FALSE;
  }
  ~TAppendFile() {
    OVERLAPPED from{};
    if (FbLocked) UnlockFileEx(FHandle.Get(), 0, MAXDWORD, MAXDWORD, &from);
  }
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  bool Valid() const { return FHandle.Valid(); }
  const std::string& Error() const { return FsError; }

  std::optional<char> LastByte() {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(FHandle.Get(), &size) || size.QuadPart == 0) return std::nullopt;
    OVERLAPPED at{};
    const std::uint64_t offset = static_cast<std::uint64_t>(size.QuadPart) - 1;
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    char byte = 0;
    DWORD read = 0;
    if (!ReadFile(FHandle.Get(), &byte, 1, &read, &at) || read != 1) return std::nullopt;
    return byte;
  }

  bool WriteWhole(const std::string& data) {
    DWORD written = 0;
    if (!WriteFile(FHandle.Get(), data.data(), static_cast<DWORD>(data.size()), &written,
                   nullptr)) {
      FsError = SystemErrorText(GetLastError());
      return false;
    }
    if (written != data.size()) {
      FsError = "only " + std::to_string(written) + " of " + std::to_string(data.size()) +
                " bytes written";
      return false;
    }
    return true;
  }

  bool Flush() {
    if (FlushFileBuffers(FHandle.Get())) return true;
    FsError = SystemErrorText(GetLastError());
    return false;
  }

 private:
  TWin32Handle FHandle;
  bool FbLocked = false;
  std::string FsError;
};

// A new file's folder entry is written by the file system itself.
bool FlushFolder(const fs::path&, std::string&) {
  return true;
}

#else

std::string SystemHostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return std::string();
  return name.data();
}

bool UtcFields(std::time_t seconds, std::tm& fields) {
  return gmtime_r(&seconds, &fields) != nullptr;
}

// A file opened with O_APPEND: every write goes to the end of the file, as one piece, whoever else
// appends at the same time. On a network file system (NFS) the client emulates O_APPEND, and two
// machines appending at once could write at the same offset: so every appender also holds the
// file's write lock while it appends. Where no lock can be had (a file system without locks), the
// append goes on without it.
class TAppendFile {
 public:
  explicit TAppendFile(const fs::path& path)
      : FiFd(open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {
    if (FiFd < 0) {
      FsError = std::strerror(errno);
      return;
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Released when the descriptor is closed.
    while (fcntl(FiFd, F_SETLKW, &whole) != 0 && errno == EINTR) {
    }
  }
  ~TAppendFile() {
    if (FiFd >= 0) close(FiFd);
  }
  TAppendFile(const TAppendFile&) = delete;
  TAppendFile& operator=(const TAppendFile&) = delete;

  bool Valid() const { return FiFd >= 0; }
  const std::string& Error() const { return FsError; }

  std::optional<char> LastByte() {
    struct stat info {};
    if (fstat(FiFd, &info) != 0 || info.st_size == 0) return std::nullopt;
    char byte = 0;
    if (pread(FiFd, &byte, 1, info.st_size - 1) != 1) return std::nullopt;
    return byte;
  }

  // One write for the whole line: a second write for a rest could land after another program's
  // line. A short write leaves a cut line, which the next append closes and readers skip.
  bool WriteWhole(const std::string& data) {
    ssize_t written = 0;
    do {
      written = write(FiFd, data.data(), data.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
      FsError = std::strerror(errno);
      return false;
    }
    if (static_cast<std::size_t>(written) != data.size()) {
      FsError = "only " + std::to_string(written) + " of " + std::to_string(data.size()) +
                " bytes written";
      return false;
    }
    return true;
  }

  bool Flush() {
    if (fsync(FiFd) == 0) return true;
    FsError = std::strerror(errno);
    return false;
  }

 private:
  int FiFd;
  std::string FsError;
};

// After a file was created its folder entry must reach the disk too, or a power loss could lose
// the whole file with the line flushed into it.
bool FlushFolder(const fs::path& folder, std::string& sError) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    sError = folder.string() + ": " + std::strerror(errno);
    return false;
  }
  const bool bFlushed = fsync(fd) == 0;
  if (!bFlushed) sError = folder.string() + ": " + std::strerror(errno);
  close(fd);
  return bFlushed;
}

#endif

}  // namespace

std::optional<TUsbIdentity> ReadUsbIdentity(const std::string& sPort,
                                            const std::string& sSysfsRoot) {
  std::error_code ec;
  const fs::path root = fs::canonical(sSysfsRoot, ec);
  if (ec) return std::nullopt;
  const std::optional<fs::path> device = TtyDevice(sPort, root / "class" / "tty");
  if (!device) return std::nullopt;
  // The USB device sits above the interface (and, for USB serial adapters, above the port) that
  // the tty belongs to; the walk stays inside the tree.
  if (std::mismatch(root.begin(), root.end(), device->begin(), device->end()).first != root.end()) {
    return std::nullopt;
  }
  for (fs::path folder = *device; folder != root && folder.has_relative_path();
       folder = folder.parent_path()) {
    const std::optional<std::string> vendor = ReadAttribute(folder / "idVendor");
    const std::optional<std::string> product = ReadAttribute(folder / "idProduct");
    if (vendor && product) return TUsbIdentity{*vendor, *product, ReadAttribute(folder / "serial")};
  }
  return std::nullopt;
}

std::string HostName() {
  return SystemHostName();
}

TRecordImage RecordImageOf(const TBl3FileHeader& header, const std::optional<std::string>& sFile) {
  std::array<char, 32> version{};
  std::snprintf(version.data(), version.size(), "%d.%.2d", header.orv_verH, header.orv_verL);
  return {GetClassText(header.orv_class), version.data(), header.orv_date, sFile};
}

TRecordOutcome AbnormalEndOutcome(const std::string& sHow) {
  return {std::nullopt, std::nullopt, "Update process ended abnormally (" + sHow + ")"};
}

void TUpdateRecordBuilder::Start(const TRecordStart& start) {
  FStart = start;
}

void TUpdateRecordBuilder::StartAttempt() {
  ++FiAttempts;
  FbProgrammingBegun = false;
}

void TUpdateRecordBuilder::OnNotification(int code, int value) {
  switch (code) {
    case Notify::kClass:
      // Identification reports the class once or twice; after programming the restarted logger
      // reports the class of its new firmware.
      if (FbProgrammingBegun) {
        FLogger.iClassAfterUpdate = value;
      } else if (!FLogger.iClass) {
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
    default:
      break;
  }
}

void TUpdateRecordBuilder::OnImage(const TRecordImage& image) {
  FImage = image;
}

bool TUpdateRecordBuilder::OnJsonEvent(std::string_view line) {
  const std::optional<TJsonValue> event = ParseJson(line);
  if (!event || event->eKind != TJsonValue::TKind::kObject) return false;
  const TJsonValue* type = event->Find("type");
  const std::string kind = type != nullptr ? type->Text().value_or("") : "";
  const auto number = [&](const char* key) -> std::optional<int> {
    const TJsonValue* member = event->Find(key);
    return member != nullptr ? member->Int() : std::nullopt;
  };
  if (kind == "start") {
    StartAttempt();
    return true;
  }
  if (kind == "notification") {
    const std::optional<int> code = number("code");
    const std::optional<int> value = number("value");
    if (!code || !value) return false;
    if (const TJsonValue* image = event->Find("image");
        image != nullptr && image->eKind == TJsonValue::TKind::kObject) {
      const auto text = [&](const char* key) -> std::optional<std::string> {
        const TJsonValue* member = image->Find(key);
        return member != nullptr ? member->Text() : std::nullopt;
      };
      OnImage({text("name").value_or(""), text("version").value_or(""), text("date").value_or(""),
               text("file")});
    }
    OnNotification(*code, *value);
    return true;
  }
  if (kind == "outcome") {
    const TJsonValue* info = event->Find("info");
    FJsonOutcome = TRecordOutcome{number("final_code"), number("error_code"),
                                  info != nullptr ? info->Text().value_or("") : ""};
    return true;
  }
  return false;
}

void TUpdateRecordBuilder::Finish(const TRecordOutcome& outcome, TRecordClock::time_point end) {
  FOutcome = outcome;
  FEnd = end;
}

std::string TUpdateRecordBuilder::ToJsonLine() const {
  const auto durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(FEnd - FStart.start).count();
  TJsonObjectWriter json;
  json.Text("start", IsoUtc(FStart.start))
      .Text("end", IsoUtc(FEnd))
      .Int("duration_ms", std::max<std::int64_t>(0, durationMs))
      .Text("host", FStart.sHost)
      .Text("program", FStart.sProgram)
      .Text("version", TRAVIK_VERSION)
      .Text("port", FStart.sPort);
  if (FStart.usb) {
    json.Begin("usb")
        .Text("vendor_id", FStart.usb->sVendorId)
        .Text("product_id", FStart.usb->sProductId)
        .OptionalText("serial", FStart.usb->sSerial)
        .End();
  } else {
    json.Null("usb");
  }
  json.Begin("logger")
      .OptionalInt("class", FLogger.iClass)
      .OptionalInt("boot_loader_version", FLogger.iBootLoaderVersion)
      .OptionalInt("platform", FLogger.iPlatform)
      .OptionalInt("print", FLogger.iPrint)
      .OptionalInt("info", FLogger.iInfo)
      .OptionalInt("update_class", FLogger.iUpdateClass)
      .OptionalInt("class_after_update", FLogger.iClassAfterUpdate)
      .End();
  if (FImage) {
    json.Begin("image")
        .Text("name", FImage->sName)
        .Text("version", FImage->sVersion)
        .Text("date", FImage->sDate)
        .OptionalText("file", FImage->sFile)
        .End();
  } else {
    json.Null("image");
  }
  json.Begin("outcome")
      .OptionalInt("final_code", FOutcome.iFinalCode)
      .OptionalInt("error_code", FOutcome.iErrorCode)
      .Text("text", FOutcome.sText)
      .Bool("success", FOutcome.iFinalCode == Notify::kDone)
      .End();
  json.Int("repeats", Repeats());
  return json.Finish() + "\n";
}

std::string IsoUtc(TRecordClock::time_point time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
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
  if (localAppData == nullptr || *localAppData == L'\0') return std::string();
  return PathText(fs::path(localAppData) / "travik" / "updates.jsonl");
#else
  // A relative XDG_STATE_HOME is invalid and ignored, as the base-directory rules say.
  const std::string stateHome = Env("XDG_STATE_HOME");
  if (!stateHome.empty() && fs::path(stateHome).is_absolute()) {
    return (fs::path(stateHome) / "travik" / "updates.jsonl").string();
  }
  const std::string home = Env("HOME");
  if (home.empty()) return std::string();
  return (fs::path(home) / ".local" / "state" / "travik" / "updates.jsonl").string();
#endif
}

std::string NoDefaultRecordPathText() {
#ifdef _WIN32
  return "LOCALAPPDATA is not set";
#else
  return "neither XDG_STATE_HOME nor HOME is set";
#endif
}

bool AppendRecordLine(const std::string& sPath, const std::string& sLine, std::string& sError) {
  const fs::path path = NativePath(sPath);
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    sError = PathText(folder) + ": " + ec.message();
    return false;
  }
  const bool bExisted = fs::exists(path, ec);
  TAppendFile file(path);
  if (!file.Valid()) {
    sError = sPath + ": " + file.Error();
    return false;
  }
  std::string data = sLine;
  if (data.empty() || data.back() != '\n') data += '\n';
  // A line that a power loss cut short stays alone on its line, where readers skip it.
  if (const std::optional<char> last = file.LastByte(); last && *last != '\n') {
    data.insert(data.begin(), '\n');
  }
  if (!file.WriteWhole(data) || !file.Flush()) {
    sError = sPath + ": " + file.Error();
    return false;
  }
  if (!bExisted && !FlushFolder(folder, sError)) return false;
  return true;
}

std::vector<std::string> ReadRecordLines(const std::string& sPath, std::size_t* pnSkipped) {
  std::vector<std::string> lines;
  std::size_t nSkipped = 0;
  std::ifstream in(NativePath(sPath), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::optional<TJsonValue> value = ParseJson(line);
    if (value && value->eKind == TJsonValue::TKind::kObject) {
      lines.push_back(line);
    } else {
      ++nSkipped;
    }
  }
  if (pnSkipped != nullptr) *pnSkipped = nSkipped;
  return lines;
}
