// The line PC's policy: machine-wide settings that only an administrator writes, read through
// QSettings in the system scope, group "Station". On Windows
// HKEY_LOCAL_MACHINE\Software\Belvanta\Orv; elsewhere /etc/xdg/Belvanta/Orv.conf, of which a test
// names another folder than /etc/xdg in TRAVIK_SYSTEM_SETTINGS_DIR.
//
//   [Station]
//   JobFolder=/srv/travik/jobs   ; only the jobs of this folder run, nothing chosen by hand
//   Forward=postgresql://recorder@db.plant/travik   ; the stations send their record there
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TLinePolicy {
  // Station/JobFolder as the administrator wrote it; empty: no policy, everything runs as it would
  // without one. Set but empty or not a folder, it is still in force: no job runs then.
  std::optional<std::string> sJobFolder;
  // Station/Forward: the plant database (a libpq URL) that the station programs send their record
  // to, as --forward does; empty: none. On its own it keeps no job from running.
  std::optional<std::string> sForward;
  // Where the policy is set, as an administrator finds it (a file, or a registry key).
  std::string sWhere;
};

// The settings file of the system scope on Linux: $TRAVIK_SYSTEM_SETTINGS_DIR/Belvanta/Orv.conf
// when the variable is set and not empty, else /etc/xdg/Belvanta/Orv.conf.
std::string LinePolicyFile();

// Reads the policy now: the keys of the first of its places that holds one. On Linux, a policy in
// /etc/xdg holds whatever TRAVIK_SYSTEM_SETTINGS_DIR says: the variable can set one for a test,
// never lift the administrator's.
TLinePolicy ReadLinePolicy();

// The policy's setting `key` as a refusal names it: "the line PC's policy (JobFolder in group
// Station of /etc/xdg/Belvanta/Orv.conf)".
std::string LinePolicyText(const TLinePolicy& policy, const char* key = "JobFolder");

// The names of the job files in the policy's folder (those ending ".toml"), sorted, for an
// operator to choose from; none without a policy or when the folder cannot be read.
std::vector<std::string> LinePolicyJobNames(const TLinePolicy& policy);
