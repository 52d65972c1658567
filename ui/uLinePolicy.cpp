/*
 * Reads the machine-wide policy and lists the job files it allows. ReadLinePolicy fills a
 * TLinePolicy from the registry or from the first settings file that holds a key; the text and the
 * job list are then derived from that struct without reading the settings again. An unset job
 * folder and an empty one mean different things throughout, so the optional must not be collapsed
 * to a plain string.
 */
#include "ui/uLinePolicy.h"

#include <QSettings>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ui/uSettings.h"

namespace {

constexpr const char* kJobFolderKey = "Station/JobFolder";
constexpr const char* kForwardKey = "Station/Forward";

std::optional<std::string> JobFolderIn(const QSettings& settings) {
  const QVariant value = settings.value(QString::fromLatin1(kJobFolderKey));
  // Nothing means the key is absent; an empty string means it is present without a usable folder.
  if (!value.isValid()) return std::nullopt;
  // A list ("a, b" in the file) is no folder, but the policy stays in force.
  if (value.typeId() != QMetaType::QString) return std::string();
  return value.toString().toStdString();
}

// An empty URL, or a list, forwards nothing.
std::optional<std::string> ForwardIn(const QSettings& settings) {
  const QVariant value = settings.value(QString::fromLatin1(kForwardKey));
  // An empty Forward counts as absent, unlike an empty JobFolder, so on its own it does not end
  // the search in ReadLinePolicy.
  if (!value.isValid() || value.typeId() != QMetaType::QString || value.toString().isEmpty()) {
    return std::nullopt;
  }
  return value.toString().toStdString();
}

#ifndef _WIN32
std::string FileIn(const std::string& folder) {
  return folder + "/" + kSettingsOrganisation + "/" + kSettingsApplication + ".conf";
}
#endif

}  // namespace

std::string LinePolicyFile() {
#ifdef _WIN32
  return {};
#else
  const char* folder = std::getenv("TRAVIK_SYSTEM_SETTINGS_DIR");
  return FileIn(folder != nullptr && *folder != '\0' ? std::string(folder) : "/etc/xdg");
#endif
}

TLinePolicy ReadLinePolicy() {
  TLinePolicy policy;
#ifdef _WIN32
  // QSettings' system scope: HKEY_LOCAL_MACHINE\Software\Belvanta\Orv, the subkey Station.
  const QSettings settings(QSettings::NativeFormat, QSettings::SystemScope, kSettingsOrganisation,
                           kSettingsApplication);
  policy.sJobFolder = JobFolderIn(settings);
  policy.sForward = ForwardIn(settings);
  policy.sWhere = "HKEY_LOCAL_MACHINE\\Software\\Belvanta\\Orv\\Station";
#else
  // The files QSettings' system scope reads, taken by name so that fallbacks (Belvanta.conf, the
  // user's own settings) never decide a machine's policy.
  const std::string system = FileIn("/etc/xdg");
  // The system file comes first, so the environment variable cannot override it. With the variable
  // unset both names are the same file, and the second pass changes nothing.
  for (const std::string& file : {system, LinePolicyFile()}) {
    const QSettings settings(QString::fromStdString(file), QSettings::IniFormat);
    policy.sJobFolder = JobFolderIn(settings);
    policy.sForward = ForwardIn(settings);
    policy.sWhere = file;
    // Either key ends the search, so keys of two files are never mixed: a system file with just
    // Forward hides a JobFolder in the other one.
    if (policy.sJobFolder || policy.sForward) break;
  }
#endif
  return policy;
}

std::string LinePolicyText(const TLinePolicy& policy, const char* key) {
#ifdef _WIN32
  return std::string("the line PC's policy (") + key + " in " + policy.sWhere + ")";
#else
  return std::string("the line PC's policy (") + key + " in group Station of " + policy.sWhere +
         ")";
#endif
}

std::vector<std::string> LinePolicyJobNames(const TLinePolicy& policy) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  if (!policy.sJobFolder || policy.sJobFolder->empty()) return names;
  std::error_code ec;
  // With the error code a folder that cannot be opened ends the loop instead of throwing.
  for (fs::directory_iterator it(fs::path(*policy.sJobFolder), ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec, so an entry whose type cannot be read is skipped and the listing goes
    // on.
    std::error_code type;
    if (it->path().extension() == ".toml" && it->is_regular_file(type)) {
      names.push_back(it->path().filename().string());
    }
  }
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}
