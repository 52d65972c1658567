/*
 * Finds the ports of watch mode on Linux by combining an inotify watch with full scans. The watch
 * makes Fd readable on a change, TakeRemoved empties its queue and reports the entries that left,
 * and Scan lists what is there now. Scan does not depend on the watch, so ports are still found
 * when it could not be set up.
 */
#include "station/uStationPorts.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "ui/uPortList.h"

namespace {

constexpr const char* kDevDir = "/dev";

// A port is a character device; a link to one counts (the simulated logger's link, or
// /dev/serial/by-id). Hidden names are links still being made.
bool IsPortEntry(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name[0] == '.') return false;
  // stat follows links, so a link whose target is gone fails here and is no port.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

TStationPortScan::TStationPortScan(std::string sWatchDir, std::string sysfsRoot)
    : FsDir(std::move(sWatchDir)), FsSysfsRoot(std::move(sysfsRoot)) {
  TPosixFd notify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  const std::string dir = FsDir.empty() ? kDevDir : FsDir;
  // FNotify is set only once the watch is in place; otherwise it stays invalid and TakeRemoved
  // returns at once.
  if (notify.Valid() &&
      inotify_add_watch(notify.Get(), dir.c_str(),
                        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB) >= 0) {
    FNotify = std::move(notify);
  }
}

int TStationPortScan::Fd() const {
  return FNotify.Get();
}

std::set<std::string> TStationPortScan::TakeRemoved() {
  std::set<std::string> removed;
  if (!FNotify.Valid()) return removed;
  const std::string dir = FsDir.empty() ? kDevDir : FsDir;
  alignas(inotify_event) std::array<char, 8192> buffer{};
  for (;;) {
    // The descriptor is non-blocking, so the read fails once the queue is empty, which ends the
    // loop.
    const ssize_t n = read(FNotify.Get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
      // An event without a name concerns the folder itself, not an entry in it.
      if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && event->len > 0) {
        removed.insert((std::filesystem::path(dir) / event->name).string());
      }
      // Events vary in length: a 16-byte header with a len of 16 moves on by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return removed;
}

std::set<std::string> TStationPortScan::Scan() const {
  std::set<std::string> ports;
  if (FsDir.empty()) {
    std::vector<std::string> list;
    GetSerialPorts(list, FsSysfsRoot);
    for (const auto& port : list) {
      if (IsPortEntry(port)) ports.insert(port);
    }
    return ports;
  }
  std::error_code ec;
  // With the error code, a missing or unreadable folder gives an empty set instead of an
  // exception.
  for (std::filesystem::directory_iterator it(FsDir, ec), end; !ec && it != end; it.increment(ec)) {
    if (IsPortEntry(it->path())) ports.insert(it->path().string());
  }
  return ports;
}
