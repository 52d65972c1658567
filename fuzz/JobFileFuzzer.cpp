// Job files of any content: the reader either takes a job whose every value keeps its rules, or
// refuses it with a reason that names the file, and keeps nothing of it. Nothing else may escape
// the TOML parser or the reader: no crash, no exception.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "job/uJob.h"
#include "link/uRS232.h"

namespace {

bool IsLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "/srv/jobs/line3.toml";
  TJob job;
  std::string sReason;
  if (!ParseJobText(text, path, job, sReason)) {
    FUZZ_CHECK(sReason.rfind("job file \"" + path + "\"", 0) == 0);
    FUZZ_CHECK(job.sName.empty() && job.sImageSha256.empty() && !job.sImage && !job.switches &&
               job.ports.empty());
    return 0;
  }
  FUZZ_CHECK(sReason.empty());
  FUZZ_CHECK(!job.sName.empty());
  FUZZ_CHECK(job.sImageSha256.size() == 64);
  FUZZ_CHECK(std::all_of(job.sImageSha256.begin(), job.sImageSha256.end(), IsLowerHex));
  // Files named by the job lie in its folder unless the job gave an absolute name.
  FUZZ_CHECK(!job.sImage || (!job.sImage->empty() && job.sImage->front() == '/'));
  FUZZ_CHECK(!job.sPortsFile || (!job.sPortsFile->empty() && job.sPortsFile->front() == '/'));
  if (job.switches) {
    for (const std::string& sw : *job.switches) FUZZ_CHECK(sw.find(':') != std::string::npos);
  }
  FUZZ_CHECK(!job.iMaxRepeats || *job.iMaxRepeats >= 0);
  FUZZ_CHECK(!job.iNetMarginMs ||
             (*job.iNetMarginMs >= 0 && *job.iNetMarginMs <= kMaxNetReadMarginMs));
  for (const std::string& port : job.ports) FUZZ_CHECK(!port.empty());
  FUZZ_CHECK(!job.bWatch || (job.ports.empty() && !job.sPortsFile));
  return 0;
}
