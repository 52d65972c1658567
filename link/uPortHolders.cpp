#include "link/uPortHolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>

namespace {

// Unix98 pseudo-terminals: the slaves have the majors 136 to 143, the master multiplexer is
// /dev/ptmx (5, 2), and the kernel tells in /proc/PID/fdinfo/N ("tty-index:") which pseudo-terminal
// an open master belongs to.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;
constexpr unsigned kPtySlaveMinorsPerMajor = 256;
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

struct TDirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using TDir = std::unique_ptr<DIR, TDirCloser>;

// The pseudo-terminal number of a slave device, or nothing for any other device.
std::optional<unsigned> PtyIndex(dev_t device) {
  const unsigned devMajor = major(device);
  if (devMajor < kPtySlaveMajorFirst || devMajor > kPtySlaveMajorLast) return std::nullopt;
  return (devMajor - kPtySlaveMajorFirst) * kPtySlaveMinorsPerMajor + minor(device);
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// The pseudo-terminal that the open master `fd` of a process belongs to, from its fdinfo; nothing
// when the kernel does not say.
std::optional<unsigned> MasterIndex(const std::string& sProcessDir, const std::string& fd) {
  std::ifstream info(sProcessDir + "/fdinfo/" + fd);
  const std::string key = "tty-index:";
  for (std::string line; std::getline(info, line);) {
    if (line.compare(0, key.size(), key) == 0) {
      try {
        return static_cast<unsigned>(std::stoul(line.substr(key.size())));
      } catch (const std::exception&) {
        return std::nullopt;
      }
    }
  }
  return std::nullopt;
}

struct TProcessFiles {
  bool bSeen = true;          // its open files could all be looked at
  bool bHoldsDevice = false;  // one of them is the device
  bool bFarEnd = false;       // it holds the master of the device's pseudo-terminal
};

TProcessFiles LookAtProcess(const std::string& sProcessDir, dev_t device,
                            std::optional<unsigned> ptyIndex) {
  TProcessFiles files;
  const std::string fdDir = sProcessDir + "/fd";
  const TDir dir(opendir(fdDir.c_str()));
  if (!dir) {
    // A process that ended meanwhile holds nothing; any other failure hides its files.
    files.bSeen = errno == ENOENT;
    return files;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (!AllDigits(entry->d_name)) continue;
    const std::string link = fdDir + "/" + entry->d_name;
    // Sockets, pipes and the like have no path; only files with a path can be device nodes.
    char target[2] = {};
    if (readlink(link.c_str(), target, sizeof target) < 1 || target[0] != '/') continue;
    struct stat file {};
    if (stat(link.c_str(), &file) != 0) {
      if (errno != ENOENT) files.bSeen = false;  // ENOENT: closed meanwhile
      continue;
    }
    if (!S_ISCHR(file.st_mode)) continue;
    if (file.st_rdev == device) files.bHoldsDevice = true;
    if (ptyIndex && major(file.st_rdev) == kPtmxMajor && minor(file.st_rdev) == kPtmxMinor) {
      // Without the kernel's word on which pseudo-terminal it is, it may be this one's.
      const std::optional<unsigned> index = MasterIndex(sProcessDir, entry->d_name);
      if (!index || *index == *ptyIndex) files.bFarEnd = true;
    }
  }
  return files;
}

std::string ProcessName(const std::string& sProcessDir) {
  std::ifstream comm(sProcessDir + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

}  // namespace

TPortHolders FindPortHolders(const std::string& sDevicePath, const std::string& sProcRoot) {
  TPortHolders result;
  struct stat node {};
  if (stat(sDevicePath.c_str(), &node) != 0 || !S_ISCHR(node.st_mode)) return result;
  const std::optional<unsigned> ptyIndex = PtyIndex(node.st_rdev);

  const TDir proc(opendir(sProcRoot.c_str()));
  if (!proc) {
    result.bAllSeen = false;
    return result;
  }
  const pid_t self = getpid();
  while (const dirent* entry = readdir(proc.get())) {
    if (!AllDigits(entry->d_name)) continue;
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid == self) continue;
    const std::string processDir = sProcRoot + "/" + entry->d_name;
    const TProcessFiles files = LookAtProcess(processDir, node.st_rdev, ptyIndex);
    if (!files.bSeen) result.bAllSeen = false;
    if (files.bHoldsDevice && !files.bFarEnd) {
      result.holders.push_back({pid, ProcessName(processDir)});
    }
  }
  std::sort(result.holders.begin(), result.holders.end(),
            [](const TPortHolder& a, const TPortHolder& b) { return a.iPid < b.iPid; });
  return result;
}

std::string HoldersText(const std::vector<TPortHolder>& holders) {
  std::string text;
  for (const TPortHolder& holder : holders) {
    text += text.empty() ? "held by " : " and ";
    if (!holder.sName.empty()) text += holder.sName + ", ";
    text += "process " + std::to_string(holder.iPid);
  }
  return text;
}
