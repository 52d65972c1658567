#include "job/uJob.h"

#include <toml++/toml.h>
#include <QString>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "firmware/uFileText.h"
#include "link/uPortName.h"
#include "link/uRS232.h"
#include "ui/uArguments.h"
#include "ui/uImageDigest.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSha256HexDigits = 64;

constexpr std::array<std::string_view, 9> kJobKeys = {"name",     "image",       "sha256",
                                                      "switches", "max_repeats", "net_margin",
                                                      "ports",    "ports_file",  "watch"};

// A refusal of the job file, where the parser or a value gives it with its line and column.
class TRefusal {
 public:
  explicit TRefusal(const std::string& sPath) : FsFile("job file " + DisplayFileName(sPath)) {}

  bool At(const toml::source_region& where, const std::string& text, std::string& sReason) const {
    if (where.begin.line == 0) return Whole(text, sReason);
    sReason = FsFile + ", line " + std::to_string(where.begin.line) + ", column " +
              std::to_string(where.begin.column) + ": " + text;
    return false;
  }
  bool Whole(const std::string& text, std::string& sReason) const {
    sReason = FsFile + ": " + text;
    return false;
  }

 private:
  std::string FsFile;
};

const char* TypeText(toml::node_type type) {
  switch (type) {
    case toml::node_type::string:
      return "a string";
    case toml::node_type::integer:
      return "an integer";
    case toml::node_type::floating_point:
      return "a floating-point number";
    case toml::node_type::boolean:
      return "a boolean";
    case toml::node_type::date:
      return "a date";
    case toml::node_type::time:
      return "a time";
    case toml::node_type::date_time:
      return "a date-time";
    case toml::node_type::array:
      return "an array";
    case toml::node_type::table:
      return "a table";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

std::string KeyList() {
  std::string list;
  for (const std::string_view key : kJobKeys) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

std::string SwitchList() {
  std::string list;
  for (const char* key : kSwitchKeys) {
    if (!list.empty()) list += " ";
    list += key;
  }
  return list;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `sName` from the job file `sJobPath`: an absolute path stays as it is, a relative one is taken
// from the job file's folder, never from the folder the program was started in.
std::string ResolvedAgainstJob(const std::string& sJobPath, const std::string& sName) {
  const fs::path name(sName);
  if (name.is_absolute()) return name.lexically_normal().string();
  std::error_code ec;
  fs::path job = fs::absolute(fs::path(sJobPath), ec);
  if (ec) job = fs::path(sJobPath);
  return (job.parent_path() / name).lexically_normal().string();
}

// toml++ 3.3 reaches a point it takes for unreachable (undefined behaviour) when it asks whether
// a character from U+00A1 to U+0499, U+2C5E to U+3057 or U+FB26 to U+FEFE is whitespace, which it
// does where such a character stands outside a string. Those characters are refused wherever they
// are, before the parser sees them, and so are bytes that are not UTF-8; in a string such a
// character can be written as \uXXXX, which the parser reads safely.
struct TUnsafeCharacter {
  std::size_t iOffset = 0;
  std::optional<char32_t> code;  // empty: the bytes there are not UTF-8
};
std::optional<TUnsafeCharacter> UnsafeCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t n = lead < 0x80 ? 1 : Utf8SequenceLength(text, i);
    // The parser decodes bytes that are not UTF-8 into code points of its own, which may be such
    // characters.
    if (n == 0) return TUnsafeCharacter{i, std::nullopt};
    char32_t code = n == 1 ? lead : lead & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const bool unsafe = (code >= 0xA1 && code <= 0x499) ||
                        (code >= 0x2C5E && code <= 0x3057 && code != 0x3000) ||
                        (code >= 0xFB26 && code <= 0xFEFE);
    if (unsafe) return TUnsafeCharacter{i, code};
    i += n;
  }
  return std::nullopt;
}

// The line and column of the byte at `offset`, as the parser counts them: columns in characters.
toml::source_region RegionAt(std::string_view text, std::size_t offset) {
  toml::source_position position{1, 1};
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++position.column;
    }
  }
  return {position, position, nullptr};
}

// The values of one job file, checked as they are taken.
class TJobReader {
 public:
  TJobReader(const std::string& sPath, std::string& sReason)
      : FsPath(sPath), FRefusal(sPath), FsReason(sReason) {}

  bool Read(const toml::table& table, TJob& job) {
    for (const auto& [key, node] : table) {
      if (std::find(kJobKeys.begin(), kJobKeys.end(), key.str()) == kJobKeys.end()) {
        return FRefusal.At(
            key.source(),
            "unknown key \"" + DisplayText(key.str()) + "\" (a job has " + KeyList() + ")",
            FsReason);
      }
    }
    const auto name = Text(table, "name");
    if (!name) return false;
    if (!*name) return Missing("name", "the name that the operator and the record see");
    if ((*name)->empty())
      return FRefusal.At(table["name"].node()->source(), "name is empty", FsReason);
    job.sName = **name;

    const auto sha256 = Text(table, "sha256");
    if (!sha256) return false;
    if (!*sha256) return Missing("sha256", "the SHA-256 of the image that the job approves");
    const std::string& digest = **sha256;
    if (digest.size() != kSha256HexDigits ||
        !std::all_of(digest.begin(), digest.end(), IsHexDigit)) {
      return FRefusal.At(
          table["sha256"].node()->source(),
          "sha256 must be the 64 hex digits of a SHA-256, not \"" + DisplayText(digest) + "\"",
          FsReason);
    }
    job.sImageSha256 = digest;
    std::transform(
        job.sImageSha256.begin(), job.sImageSha256.end(), job.sImageSha256.begin(),
        [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });

    if (!Path(table, "image", job.sImage)) return false;
    if (!Switches(table, job.switches)) return false;
    if (!Integer(table, "max_repeats", std::numeric_limits<int>::max(), job.iMaxRepeats)) {
      return false;
    }
    if (!Integer(table, "net_margin", kMaxNetReadMarginMs, job.iNetMarginMs)) return false;
    if (!Ports(table, job.ports)) return false;
    if (!Path(table, "ports_file", job.sPortsFile)) return false;
    if (const toml::node* watch = table.get("watch")) {
      if (!watch->is_boolean()) return WrongType("watch", "a boolean (true or false)", *watch);
      job.bWatch = watch->as_boolean()->get();
      if (job.bWatch && (!job.ports.empty() || job.sPortsFile)) {
        return FRefusal.At(watch->source(),
                           "watch = true takes the loggers as they are plugged in; it goes with "
                           "neither ports nor ports_file",
                           FsReason);
      }
    }
    return true;
  }

 private:
  bool Missing(const char* key, const char* what) {
    return FRefusal.Whole(std::string("no ") + key + ": a job must give " + what, FsReason);
  }

  bool WrongType(const std::string& what, const char* wanted, const toml::node& node) {
    return FRefusal.At(node.source(),
                       what + " must be " + wanted + ", not " + TypeText(node.type()), FsReason);
  }

  // The string `key`: empty when the key is left out; no result when it is not a string.
  std::optional<std::optional<std::string>> Text(const toml::table& table, const char* key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::optional<std::string>();
    if (!node->is_string()) {
      WrongType(key, "a string", *node);
      return std::nullopt;
    }
    return std::optional<std::string>(node->as_string()->get());
  }

  // A file named by the job, resolved against its folder; false when it is no file name.
  bool Path(const toml::table& table, const char* key, std::optional<std::string>& path) {
    const auto text = Text(table, key);
    if (!text) return false;
    if (!*text) return true;
    if ((*text)->empty()) {
      return FRefusal.At(table[key].node()->source(),
                         std::string(key) + " must name a file, not \"\"", FsReason);
    }
    path = ResolvedAgainstJob(FsPath, **text);
    return true;
  }

  bool Integer(const toml::table& table, const char* key, std::int64_t iMax,
               std::optional<int>& value) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    if (!node->is_integer()) return WrongType(key, "a whole number", *node);
    const std::int64_t n = node->as_integer()->get();
    if (n < 0 || n > iMax) {
      return FRefusal.At(node->source(),
                         std::string(key) + " must be a whole number from 0 to " +
                             std::to_string(iMax) + ", not " + std::to_string(n),
                         FsReason);
    }
    value = static_cast<int>(n);
    return true;
  }

  // The strings of the array `key`, each non-empty; false at the first that is not.
  bool Strings(const toml::table& table, const char* key, std::vector<std::string>& values,
               bool& present) {
    present = false;
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    if (!node->is_array()) return WrongType(key, "an array of strings", *node);
    present = true;
    for (const toml::node& element : *node->as_array()) {
      if (!element.is_string()) {
        return WrongType(std::string("each of ") + key, "a string", element);
      }
      const std::string& text = element.as_string()->get();
      if (text.empty()) {
        return FRefusal.At(element.source(), std::string(key) + " holds an empty string", FsReason);
      }
      values.push_back(text);
    }
    return true;
  }

  bool Switches(const toml::table& table, std::optional<std::vector<std::string>>& switches) {
    std::vector<std::string> values;
    bool present = false;
    if (!Strings(table, "switches", values, present)) return false;
    if (!present) return true;
    const toml::array& array = *table.get("switches")->as_array();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!IsSwitch(QString::fromStdString(values[i]))) {
        // Built by appending: GCC 12 reports a false -Wrestrict for a literal + a temporary string
        // once it inlines them in the release build.
        std::string text = "\"";
        text += DisplayText(values[i]);
        text += "\" is not a start-up switch (";
        text += SwitchList();
        text += ")";
        return FRefusal.At(array[i].source(), text, FsReason);
      }
    }
    switches = std::move(values);
    return true;
  }

  // Device paths or serial servers' ports; a malformed server's port is refused here, as on the
  // command line, rather than taken for a device.
  bool Ports(const toml::table& table, std::vector<std::string>& ports) {
    bool present = false;
    if (!Strings(table, "ports", ports, present)) return false;
    const toml::array* array = present ? table.get("ports")->as_array() : nullptr;
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (std::string reason; IsNetPortName(ports[i]) && !ParseNetPortName(ports[i], reason)) {
        return FRefusal.At((*array)[i].source(), "ports: " + reason, FsReason);
      }
    }
    return true;
  }

  const std::string& FsPath;
  TRefusal FRefusal;
  std::string& FsReason;
};

}  // namespace

bool ParseJobText(std::string_view text, const std::string& sPath, TJob& job,
                  std::string& sReason) {
  job = TJob{};
  const TRefusal refusal(sPath);
  if (text.empty()) return refusal.Whole("the file is empty", sReason);
  if (const auto unsafe = UnsafeCharacter(text)) {
    if (!unsafe->code) {
      return refusal.At(RegionAt(text, unsafe->iOffset), "the text is not UTF-8", sReason);
    }
    std::array<char, 16> code{};
    std::snprintf(code.data(), code.size(), "%04X", static_cast<unsigned>(*unsafe->code));
    return refusal.At(RegionAt(text, unsafe->iOffset),
                      std::string("U+") + code.data() +
                          " cannot be read safely by this version of the TOML library; in a "
                          "string write it as \\u" +
                          code.data(),
                      sReason);
  }
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return refusal.At(error.source(), std::string(error.description()), sReason);
  }
  TJobReader reader(sPath, sReason);
  if (!reader.Read(table, job)) {
    job = TJob{};
    return false;
  }
  return true;
}

bool ReadJobFile(const std::string& sPath, TJob& job, std::string& sReason) {
  job = TJob{};
  std::string text;
  // Read once: the hash names exactly the bytes whose settings are in force.
  if (!ReadRegularFile(sPath, kMaxJobFileBytes, text, sReason, "a job file")) return false;
  if (!ParseJobText(text, sPath, job, sReason)) return false;
  job.sSha256 = Sha256Hex(text);
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(sPath), ec);
  job.sPath = ec ? sPath : full.lexically_normal().string();
  return true;
}

std::optional<std::string> JobFixedOption(const TJob& job, const TJobCommandLine& given) {
  if (given.bFile) return "--file";
  if (job.switches && given.sFirstSwitch) {
    return "the switch \"" + DisplayText(*given.sFirstSwitch) + "\"";
  }
  if (job.iMaxRepeats && given.bMaxRepeats) return "--max-repeats";
  if (job.iNetMarginMs && given.bNetMargin) return "--net-margin";
  return std::nullopt;
}

std::optional<std::string> JobImageMismatch(const TJob& job, const std::string& sImageSha256) {
  if (sImageSha256 == job.sImageSha256) return std::nullopt;
  const std::string image =
      job.sImage ? "update file " + DisplayFileName(*job.sImage) : "the built-in image";
  return image + " does not match the job \"" + DisplayText(job.sName) + "\": its SHA-256 is " +
         sImageSha256 + ", the job approves " + job.sImageSha256;
}
