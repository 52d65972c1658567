#include "sim/uSimServer.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "sim/uSimPty.h"
#include "sim/uSimSysfs.h"

namespace {

constexpr int kWriteStallMs = 100;  // longest wait for room on the line before an answer is dropped
constexpr std::size_t kReadChunk = 4096;

namespace fs = std::filesystem;

// A symbolic link with a stable name to the current port side; removed when it goes.
class TLink {
 public:
  explicit TLink(std::string sPath) : FsPath(std::move(sPath)) {}
  ~TLink() { Remove(); }
  TLink(const TLink&) = delete;
  TLink& operator=(const TLink&) = delete;

  // Points the link at `target`, replacing a stale link; a file that is no link is left alone.
  bool Set(const std::string& target, std::string& sError) {
    if (FsPath.empty()) return true;
    std::error_code ec;
    const auto status = fs::symlink_status(FsPath, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
      sError = FsPath + " exists and is no symbolic link";
      return false;
    }
    // Made under a hidden name and renamed, so that a watcher of the folder sees the port appear
    // whole; watchers skip hidden names.
    const fs::path path(FsPath);
    // The name is appended piece by piece: "." + a string temporary goes through std::string's
    // in-place insert, on which g++ 12 at -O3 gives a known false -Wrestrict warning.
    std::string hidden = ".";
    hidden.append(path.filename().string()).append(".new").append(std::to_string(getpid()));
    const std::string temp = (path.parent_path() / hidden).string();
    fs::remove(temp, ec);
    fs::create_symlink(target, temp, ec);
    if (!ec) fs::rename(temp, FsPath, ec);
    if (ec) {
      fs::remove(temp, ec);
      sError = "cannot link " + FsPath + ": " + ec.message();
      return false;
    }
    FsTarget = target;
    return true;
  }

  void Remove() {
    if (FsPath.empty() || FsTarget.empty()) return;
    std::error_code ec;
    if (fs::read_symlink(FsPath, ec) == FsTarget) fs::remove(FsPath, ec);
    FsTarget.clear();
  }

 private:
  std::string FsPath;
  std::string FsTarget;
};

struct TOutgoing {
  std::int64_t iDueUs;
  std::vector<std::uint8_t> bytes;
  bool bVanish;
};

class TServer {
 public:
  TServer(const TSimOptions& options, std::ostream& out, std::ostream& err)
      : FOptions(options), FOut(out), FErr(err), FLogger(options.logger), FLink(options.sLink) {}

  int Run();

 private:
  std::int64_t NowUs() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 FStart)
        .count();
  }
  // The first port side waits for --plug-after-ms before its link appears.
  bool OpenPort(bool bFirst);
  bool Plug();
  void Unplug();
  void Receive();
  void SendDue();
  void Write(const std::vector<std::uint8_t>& bytes);
  void Log(const std::string& sDirection, std::span<const std::uint8_t> bytes);
  void WriteImage();

  const TSimOptions& FOptions;
  std::ostream& FOut;
  std::ostream& FErr;
  TSimLogger FLogger;
  // Made before the link and removed after it, as the kernel's entry of a USB port.
  std::unique_ptr<TSimSysfsEntry> FSysfs;
  TLink FLink;
  std::unique_ptr<TSimPty> FPty;
  std::ofstream FTranscript;
  std::deque<TOutgoing> FOutbox;
  std::optional<std::int64_t> FReturnAtUs;
  std::optional<std::int64_t> FPlugAtUs;
  std::optional<std::int64_t> FUnplugAtUs;
  bool FbProgrammed = false;  // a programming was finished since the port side opened
  bool FbDone = false;
  const std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
};

bool TServer::OpenPort(bool bFirst) {
  FPty = std::make_unique<TSimPty>();
  if (!FPty->Valid()) {
    FErr << "travik-sim: " << FPty->Error() << '\n';
    return false;
  }
  FbProgrammed = false;
  if (bFirst && FOptions.iPlugAfterMs > 0) {
    FPlugAtUs = NowUs() + std::int64_t{FOptions.iPlugAfterMs} * 1000;
  } else if (!Plug()) {
    return false;
  }
  // Printed once the link (unless it comes later) names the port.
  FOut << FPty->Path() << std::endl;
  return true;
}

bool TServer::Plug() {
  FPlugAtUs.reset();
  std::string sError;
  if (!FLink.Set(FPty->Path(), sError)) {
    FErr << "travik-sim: " << sError << '\n';
    return false;
  }
  if (FOptions.iUnplugAfterMs >= 0) {
    FUnplugAtUs = NowUs() + std::int64_t{FOptions.iUnplugAfterMs} * 1000;
  }
  return true;
}

// The operator pulls the logger out: the link goes first, as the device node does, then the line.
void TServer::Unplug() {
  Log("UNPLUG", {});
  FLink.Remove();
  FOutbox.clear();
  FPty.reset();
  FbDone = true;
}

void TServer::Log(const std::string& sDirection, std::span<const std::uint8_t> bytes) {
  if (FTranscript.is_open()) FTranscript << TranscriptLine(NowUs(), sDirection, bytes) << std::endl;
}

void TServer::WriteImage() {
  if (FOptions.sImageOut.empty()) return;
  std::ofstream file(FOptions.sImageOut, std::ios::trunc);
  for (const auto& line : FLogger.ImageLines()) file << line << '\n';
}

void TServer::Receive() {
  std::array<std::uint8_t, kReadChunk> buffer;
  const ssize_t n = read(FPty->Master(), buffer.data(), buffer.size());
  if (n <= 0) return;
  const std::int64_t nowUs = NowUs();
  for (auto& event : FLogger.Feed(std::span(buffer.data(), static_cast<std::size_t>(n)), nowUs)) {
    switch (event.eKind) {
      case TSimEvent::TKind::kReceived:
        Log("RX", event.bytes);
        break;
      case TSimEvent::TKind::kDropped:
        Log("DROP", event.bytes);
        break;
      case TSimEvent::TKind::kAnswer:
        FOutbox.push_back({nowUs + event.delayUs, std::move(event.bytes), false});
        break;
      case TSimEvent::TKind::kVanish:
        FOutbox.push_back({nowUs + event.delayUs, {}, true});
        break;
      case TSimEvent::TKind::kProgrammed:
        FbProgrammed = true;
        WriteImage();
        break;
    }
  }
}

void TServer::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(FPty->Master(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    pollfd room{FPty->Master(), POLLOUT, 0};
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || poll(&room, 1, kWriteStallMs) <= 0) break;
  }
  Log("TX", std::span(bytes.data(), done));
}

void TServer::SendDue() {
  while (!FOutbox.empty() && FOutbox.front().iDueUs <= NowUs()) {
    TOutgoing item = std::move(FOutbox.front());
    FOutbox.pop_front();
    if (!item.bVanish) {
      Write(item.bytes);
      continue;
    }
    // The logger goes away: its end of the line closes, and the tool's port hangs up.
    Log("VANISH", {});
    FOutbox.clear();
    FPty.reset();
    FLink.Remove();
    if (FOptions.iReturnAfterMs < 0) {
      FbDone = true;
    } else {
      FReturnAtUs = NowUs() + std::int64_t{FOptions.iReturnAfterMs} * 1000;
    }
  }
}

int TServer::Run() {
  if (!FOptions.sTranscript.empty()) {
    FTranscript.open(FOptions.sTranscript, std::ios::trunc);
    if (!FTranscript) {
      FErr << "travik-sim: cannot write " << FOptions.sTranscript << '\n';
      return 1;
    }
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  // A reader that stopped listening after the first path must not end the logger.
  signal(SIGPIPE, SIG_IGN);
  TPosixFd signals(signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!signals.Valid()) return 1;
  if (!FOptions.usb.sSysfsRoot.empty()) {
    FSysfs = std::make_unique<TSimSysfsEntry>(FOptions.usb,
                                              fs::path(FOptions.sLink).filename().string());
    if (!FSysfs->Valid()) {
      FErr << "travik-sim: " << FSysfs->Error() << '\n';
      return 1;
    }
  }
  if (!OpenPort(true)) return 1;

  while (!FbDone) {
    std::vector<pollfd> fds{{signals.Get(), POLLIN, 0}};
    if (FPty) {
      fds.push_back({FPty->Master(), POLLIN, 0});
      fds.push_back({FPty->CloseWatch(), POLLIN, 0});
    }
    std::optional<std::int64_t> wakeUs;
    for (const auto& at :
         {FOutbox.empty() ? std::optional<std::int64_t>() : std::optional(FOutbox.front().iDueUs),
          FReturnAtUs, FPlugAtUs, FUnplugAtUs}) {
      if (at && (!wakeUs || *at < *wakeUs)) wakeUs = at;
    }
    timespec timeout{};
    if (wakeUs) {
      const std::int64_t waitUs = std::max<std::int64_t>(0, *wakeUs - NowUs());
      timeout.tv_sec = waitUs / 1'000'000;
      timeout.tv_nsec = (waitUs % 1'000'000) * 1000;
    }
    if (ppoll(fds.data(), fds.size(), wakeUs ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
      FErr << "travik-sim: poll failed\n";
      return 1;
    }
    if (fds[0].revents & POLLIN) break;
    if (FPty) {
      const bool closed = (fds[2].revents & POLLIN) != 0;
      if (closed) FPty->PortClosed();
      if (fds[1].revents & POLLIN) Receive();
      SendDue();
      if (FPty && FPlugAtUs && NowUs() >= *FPlugAtUs && !Plug()) return 1;
      const bool unplugDue = FUnplugAtUs && NowUs() >= *FUnplugAtUs;
      if (FPty && (unplugDue || (closed && FbProgrammed && FOptions.bUnplugWhenDone))) Unplug();
    } else if (FReturnAtUs && NowUs() >= *FReturnAtUs) {
      FReturnAtUs.reset();
      FLogger.PowerOn();
      if (!OpenPort(false)) return 1;
      Log("PORT", std::span(reinterpret_cast<const std::uint8_t*>(FPty->Path().data()),
                            FPty->Path().size()));
    }
  }
  WriteImage();
  return 0;
}

}  // namespace

std::string TranscriptLine(std::int64_t usSinceStart, const std::string& sDirection,
                           std::span<const std::uint8_t> bytes) {
  std::array<char, 32> time;
  std::snprintf(time.data(), time.size(), "%lld.%03lld",
                static_cast<long long>(usSinceStart / 1000),
                static_cast<long long>(usSinceStart % 1000));
  std::string line = std::string(time.data()) + " " + sDirection + " ";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string ascii;
  for (std::uint8_t b : bytes) {
    line += kDigits[b >> 4];
    line += kDigits[b & 0x0F];
    line += ' ';
    ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
  }
  return line + "|" + ascii + "|";
}

int RunSim(const TSimOptions& options, std::ostream& out, std::ostream& err) {
  TServer server(options, out, err);
  return server.Run();
}
