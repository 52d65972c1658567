#include "job/uJobFolder.h"

#include <algorithm>
#include <filesystem>

#include "firmware/uFileText.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kJobExtension = ".toml";

// `path` equals `folder` or lies below it; both resolved already.
bool Inside(const fs::path& folder, const fs::path& path) {
  const auto [end, rest] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

// The policy's folder with its links resolved; false with the reason when it is no folder.
bool ResolvedFolder(const TLinePolicy& policy, fs::path& folder, std::string& sReason) {
  const std::string& name = *policy.sJobFolder;
  std::error_code ec;
  if (!name.empty()) folder = fs::canonical(fs::path(name), ec);
  if (name.empty() || ec || !fs::is_directory(folder, ec)) {
    sReason = "the job folder " + DisplayFileName(name) + " of " + LinePolicyText(policy) +
              " is not a folder that can be read" + (ec ? ": " + ec.message() : std::string()) +
              "; no job runs";
    return false;
  }
  return true;
}

std::string FolderText(const TLinePolicy& policy) {
  return "the job folder " + DisplayFileName(*policy.sJobFolder) + " of " + LinePolicyText(policy);
}

}  // namespace

bool PolicyJobPath(const TLinePolicy& policy, const std::string& sName, std::string& sPath,
                   std::string& sReason) {
  fs::path folder;
  if (!ResolvedFolder(policy, folder, sReason)) return false;
  const fs::path name(sName);
  fs::path candidate = name.is_absolute() ? name : folder / name;
  std::error_code ec;
  if (!fs::exists(candidate, ec) && candidate.extension() != kJobExtension) {
    candidate += kJobExtension;
  }
  const fs::path resolved = fs::canonical(candidate, ec);
  if (ec) {
    sReason = "no job " + DisplayFileName(sName) + " in " + FolderText(policy);
    return false;
  }
  if (!Inside(folder, resolved) || resolved == folder) {
    sReason = "job file " + DisplayFileName(sName) + " is not in " + FolderText(policy) +
              ": only the jobs there run";
    return false;
  }
  sPath = resolved.string();
  return true;
}

std::optional<std::string> PolicyImageOutside(const TLinePolicy& policy, const TJob& job) {
  if (!job.sImage) return std::nullopt;
  std::string reason;
  fs::path folder;
  if (!ResolvedFolder(policy, folder, reason)) return reason;
  std::error_code ec;
  const fs::path resolved = fs::canonical(fs::path(*job.sImage), ec);
  // An image that is not there is not outside; its reader says why it cannot be read.
  if (ec && !fs::exists(fs::symlink_status(fs::path(*job.sImage), ec))) return std::nullopt;
  if (!ec && Inside(folder, resolved)) return std::nullopt;
  return "update file " + DisplayFileName(*job.sImage) + " of the job \"" + DisplayText(job.sName) +
         "\" lies outside " + FolderText(policy) +
         (ec ? std::string() : ", at " + resolved.string()) + "; nothing was sent";
}

bool ReadPolicyJob(const TLinePolicy& policy, const std::string& sName, TJob& job,
                   std::string& sReason) {
  std::string path;
  if (!PolicyJobPath(policy, sName, path, sReason)) return false;
  if (!ReadJobFile(path, job, sReason)) return false;
  if (const auto outside = PolicyImageOutside(policy, job)) {
    sReason = *outside;
    job = TJob{};
    return false;
  }
  return true;
}

std::optional<std::string> PolicyRefusal(const TLinePolicy& policy, const TJobCommandLine& given,
                                         bool bJob) {
  if (!policy.sJobFolder) return std::nullopt;
  std::string what;
  if (given.bFile) {
    what = "--file";
  } else if (given.sFirstSwitch) {
    what = "the switch \"" + DisplayText(*given.sFirstSwitch) + "\"";
  } else if (given.bMaxRepeats) {
    what = "--max-repeats";
  } else if (given.bNetMargin) {
    what = "--net-margin";
  }
  const std::string only = "only the jobs of " + DisplayFileName(*policy.sJobFolder) + " run";
  if (!what.empty()) return what + " is refused by " + LinePolicyText(policy) + ": " + only;
  if (!bJob) {
    return "give --job NAME: under " + LinePolicyText(policy) + " " + only +
           ", and the built-in image needs a job there too";
  }
  return std::nullopt;
}
