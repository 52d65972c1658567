// Jobs under the line PC's policy (ui/uLinePolicy): only the jobs of its folder run, each with an
// image that lies in the folder too, and nothing of a job may be given on the command line or
// chosen by hand. The folder is the administrator's: what an operator can reach from a job there
// (a "..", a symbolic link) must not lead out of it.
#pragma once

#include <optional>
#include <string>

#include "job/uJob.h"
#include "ui/uLinePolicy.h"

// The job file that `sName` names under `policy`: a file of the folder by its name, with or
// without ".toml", or a path; resolved with its links, it must lie in the folder. False with the
// reason, naming the policy, when it does not, or when there is no such job.
bool PolicyJobPath(const TLinePolicy& policy, const std::string& sName, std::string& sPath,
                   std::string& sReason);

// Why the image of `job` may not be programmed under `policy`: resolved with its links it lies
// outside the folder. Empty for the built-in image and for an image in the folder.
std::optional<std::string> PolicyImageOutside(const TLinePolicy& policy, const TJob& job);

// The job `sName` under `policy`: its path (PolicyJobPath), the file read (ReadJobFile) and its
// image checked (PolicyImageOutside). False with the reason.
bool ReadPolicyJob(const TLinePolicy& policy, const std::string& sName, TJob& job,
                   std::string& sReason);

// What a command line may not give under `policy`, with the text that names the policy: --file,
// a switch, --max-repeats, --net-margin, or no job at all (the built-in image needs one too).
// Empty when the policy is not set or nothing is refused.
std::optional<std::string> PolicyRefusal(const TLinePolicy& policy, const TJobCommandLine& given,
                                         bool bJob);
