/*
 * Turns a command line into a report page, a list of matching updates or a CSV file, built from
 * record files or the plant database. The three Run functions parse with ParseArgs, answer --help,
 * check what only they need, then read and write. find and export receive their lines one by one
 * through ReadLines and a callback, while report fills a TReportData. report and export write
 * through WriteOutput, which replaces a target file only once the new content is complete. Trouble
 * is told on `err` and comes back as the exit status, which OpenDatabase and ReadLines hand up
 * through `status`.
 */
#include "report/uRecordCommands.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>

#include "plant/uPg.h"
#include "record/uCsvCell.h"
#include "record/uUpdateRecord.h"
#include "report/uPlantReport.h"
#include "report/uReportData.h"
#include "report/uReportPage.h"

namespace {

// The exit statuses that the Run functions return. The help texts below state the same numbers, so
// both change together.
constexpr int kDone = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
// Only the table of find shortens the SHA-256 to this many leading digits; --json and the CSV
// carry it whole.
constexpr int kShaDigitsShown = 12;

// TRAVIK_CHART_JS_DEFAULT has to be a string literal, since the compiler joins it with the
// literals around it.
constexpr const char* kReportHelp =
    "Usage: travik-record report [FILE... | --db URL] [--since DATE] [--until DATE]\n"
    "                            [--host HOST] [--job NAME] [-o FILE.html] [--chart-js FILE]\n"
    "The production report of the update record as one HTML page that opens in any browser\n"
    "without a network: totals, yield per day and hour, stations and slots, images and jobs,\n"
    "failures by error code, repeats, durations, the latest failures and the latest update of\n"
    "each logger.\n"
    "  FILE...          record files, read as one (default: the default record file)\n"
    "  --db URL         the plant database's rows instead of files (libpq's URL, without a\n"
    "                   password: ~/.pgpass, PGPASSFILE or a service file holds it)\n"
    "  --since DATE     updates that started on this local day (YYYY-MM-DD) or later\n"
    "  --until DATE     updates that started on this local day or earlier\n"
    "  --host HOST      the updates of one station\n"
    "  --job NAME       the updates of one production job\n"
    "  -o FILE          the page to write (default report.html; - for stdout)\n"
    "  --chart-js FILE  the Chart.js the page carries (default " TRAVIK_CHART_JS_DEFAULT
    ")\n"
    "Bad lines (cut short, not JSON, wrong types) are counted and named in the page's footer.\n"
    "Exit status: 0 written, 1 a file or the database could not be read or a file not written,\n"
    "2 usage error (a URL with a password among them).\n";

constexpr const char* kFindHelp =
    "Usage: travik-record find [FILE... | --db URL]\n"
    "                          (--serial SERIAL | --image SHA256-PREFIX | --job NAME) [--json]\n"
    "The updates of one logger, image or job, newest first.\n"
    "  FILE...          record files, read as one (default: the default record file)\n"
    "  --db URL         the plant database's rows instead of files (libpq's URL, without a\n"
    "                   password: ~/.pgpass, PGPASSFILE or a service file holds it)\n"
    "  --serial SERIAL  the updates of the logger with this USB serial number\n"
    "  --image PREFIX   the updates that programmed an image whose SHA-256 begins so\n"
    "  --job NAME       the updates of this production job\n"
    "  --json           the record lines themselves, one a line, instead of a table (from the\n"
    "                   database as it stores them: the same members, in its order)\n"
    "Exit status: 0 done (also when nothing matched), 1 a file or the database could not be read,\n"
    "2 usage error.\n";

constexpr const char* kExportHelp =
    "Usage: travik-record export [FILE... | --db URL] [--since DATE] [--until DATE]\n"
    "                            [--host HOST] [--job NAME] -o FILE.csv\n"
    "The updates of the record as CSV (RFC 4180, UTF-8), one row per update in the order read\n"
    "(from the database: in the order of their start),\n"
    "for a spreadsheet. A cell beginning with =, +, -, @, tab or carriage return gets a leading '\n"
    "so that the spreadsheet does not run it as a formula.\n"
    "  FILE...          record files, read as one (default: the default record file)\n"
    "  --db URL         the plant database's rows instead of files (libpq's URL, without a\n"
    "                   password: ~/.pgpass, PGPASSFILE or a service file holds it)\n"
    "  --since DATE, --until DATE, --host HOST, --job NAME: as for travik-record report\n"
    "  -o FILE          the CSV file to write (- for stdout)\n"
    "Exit status: 0 written, 1 a file or the database could not be read or a file not written,\n"
    "2 usage error (a URL with a password among them).\n";

// The command line of one command.
struct TArgs {
  // After a successful ParseArgs without --help, either this holds at least one entry or sDb is
  // set, but not both.
  std::vector<std::string> files;
  std::optional<std::string> sDb;
  TRecordFilter filter;
  // The filter options as they were given, joined by spaces for the page: --host A followed by
  // --job B gives "--host A --job B".
  std::string sFilterText;
  std::optional<std::string> sOutput;
  std::optional<std::string> sChartJs;
  std::optional<std::string> sSerial;
  std::optional<std::string> sImage;
  // The --job of find is the key to search for, so it is kept apart from filter.sJob, which
  // narrows a report or an export.
  std::optional<std::string> sJobFind;
  bool bJson = false;
  bool bHelp = false;
};

// One bit per group of options, so that a command can combine them with |. An option whose bit is
// missing from `takes` matches no branch in ParseArgs and ends as an unknown option.
enum TTakes : unsigned {
  kFilters = 1,
  kOutput = 2,
  kChartJs = 4,
  kFind = 8,
};

// Parses `args`; false with `err` told why on a usage error.
bool ParseArgs(const char* command, const std::vector<std::string>& args, unsigned takes,
               TArgs& parsed, std::ostream& err) {
  // Returns false so that a caller can print the reason and leave in one statement.
  const auto usage = [&](const std::string& why) {
    err << "travik-record " << command << ": " << why << " (see travik-record " << command
        << " --help)\n";
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the option's value, whatever it looks like: "--host --job" sets
    // the host to "--job". It moves `i` on, so that the loop does not read the value again as an
    // option or a file. An option that already has a value is refused rather than overwritten.
    const auto value = [&](std::optional<std::string>& into) {
      if (i + 1 >= args.size()) return usage(arg + " needs a value");
      if (into) return usage(arg + " is given twice");
      into = args[++i];
      return true;
    };
    const bool filter = (takes & kFilters) != 0;
    // Help wins over whatever follows it and skips the checks after the loop, so the other members
    // may be incomplete when bHelp is set. A usage error in an earlier argument is still told
    // first.
    if (arg == "--help" || arg == "-h") {
      parsed.bHelp = true;
      return true;
    }
    if (filter && (arg == "--since" || arg == "--until")) {
      // The text goes into a local first because the filter holds a day number, which exists only
      // once ParseDay has accepted the text.
      std::optional<std::string> text;
      if (!value(text)) return false;
      const std::optional<std::int64_t> day = ParseDay(*text);
      if (!day) return usage(arg + " needs a date as YYYY-MM-DD, not \"" + *text + "\"");
      std::optional<std::int64_t>& into =
          arg == "--since" ? parsed.filter.iSinceDay : parsed.filter.iUntilDay;
      // `value` cannot notice a repeated date option, since `text` is new for each one; the stored
      // day shows it.
      if (into) return usage(arg + " is given twice");
      into = day;
      parsed.sFilterText += (parsed.sFilterText.empty() ? "" : " ") + arg + " " + *text;
    } else if (filter && arg == "--host") {
      if (!value(parsed.filter.sHost)) return false;
      // `arg` still names the option here: it refers to the element itself, so the step of `i`
      // inside `value` does not change it.
      parsed.sFilterText +=
          (parsed.sFilterText.empty() ? "" : " ") + arg + " " + *parsed.filter.sHost;
    } else if (filter && arg == "--job") {
      if (!value(parsed.filter.sJob)) return false;
      parsed.sFilterText +=
          (parsed.sFilterText.empty() ? "" : " ") + arg + " " + *parsed.filter.sJob;
    } else if (arg == "--db") {
      if (!value(parsed.sDb)) return false;
    } else if ((takes & kOutput) != 0 && (arg == "-o" || arg == "--output")) {
      if (!value(parsed.sOutput)) return false;
    } else if ((takes & kChartJs) != 0 && arg == "--chart-js") {
      if (!value(parsed.sChartJs)) return false;
    } else if ((takes & kFind) != 0 && arg == "--serial") {
      if (!value(parsed.sSerial)) return false;
    } else if ((takes & kFind) != 0 && arg == "--image") {
      if (!value(parsed.sImage)) return false;
    } else if ((takes & kFind) != 0 && arg == "--job") {
      // Reached only without kFilters in `takes`, because the filter branch above would claim
      // --job first. A command that asked for both groups would never fill sJobFind.
      if (!value(parsed.sJobFind)) return false;
    } else if ((takes & kFind) != 0 && arg == "--json") {
      parsed.bJson = true;
    } else if (arg == "--") {
      // All that follows "--" is a file name, even with a leading dash. The loop ends here, but
      // the checks below still apply to these files.
      parsed.files.insert(parsed.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else {
      // A lone "-" also lands here, as the option test above asks for more than one character.
      parsed.files.push_back(arg);
    }
  }
  // The same day for both is allowed and selects that single day, since both ends are inclusive.
  if (parsed.filter.iSinceDay && parsed.filter.iUntilDay &&
      *parsed.filter.iSinceDay > *parsed.filter.iUntilDay) {
    return usage("--since is after --until");
  }
  if (parsed.sDb && !parsed.files.empty()) {
    return usage("record files or --db URL, not both");
  }
  // The default file is looked up only when neither files nor a database were named, so a system
  // without a default path can still run with either of them.
  if (parsed.files.empty() && !parsed.sDb) {
    const std::string path = DefaultRecordPath();
    if (path.empty()) return usage("no record file given, and " + NoDefaultRecordPathText());
    parsed.files.push_back(path);
  }
  return true;
}

// Reads the bytes as UTF-8 on every platform. A path made straight from a std::string would take
// them in the native narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path PathOf(const std::string& sUtf8) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(sUtf8.data()), sUtf8.size()));
}

// Tells the bad lines on stderr: find and export have no page to name them in.
void TellBadLines(const char* command, const TReadSummary& summary, std::ostream& err) {
  if (summary.nBadLines == 0) return;
  err << "travik-record " << command << ": " << summary.nBadLines << " bad lines skipped";
  // front() relies on the readers storing an entry together with the first bad line they count.
  // Later ones may only be counted, so the total comes from nBadLines and not from the size of the
  // list.
  const TBadLine& first = summary.badLines.front();
  err << " (the first: " << first.sFile << ":" << first.iLine << ": " << first.sWhy << ")\n";
}

// Writes what `write` makes to `path` (- for `out`), as a whole: a file is written beside and
// renamed, so that a failure leaves no half page where a good one was. `write` returns false when
// it failed and said why.
bool WriteOutput(const char* command, const std::string& path, std::ostream& out, std::ostream& err,
                 const std::function<bool(std::ostream&)>& write) {
  if (path == "-") {
    // Standard output cannot be taken back: what `write` produced before a failure has already
    // gone out, and only the return value tells of it.
    const bool made = write(out);
    out.flush();
    return made && static_cast<bool>(out);
  }
  const std::filesystem::path target = PathOf(path);
  std::filesystem::path temporary = target;
  // += appends to the whole name, so report.html becomes report.html.part. The file lies in the
  // target's own directory, which lets the rename below work within one file system.
  temporary += ".part";
  {
    // A .part file left by an interrupted run is emptied and used again. Binary mode keeps line
    // ends as written; in text mode Windows would turn the CR LF of the CSV into CR CR LF.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) {
      err << "travik-record " << command << ": " << path << ": cannot be written\n";
      return false;
    }
    const bool made = write(file);
    // Buffered bytes may meet a full disk only now, so the stream is tested after the flush.
    file.flush();
    // When `write` itself failed it has already told why, so this message is only for a stream
    // that failed under it.
    if (made && !file)
      err << "travik-record " << command << ": " << path << ": cannot be written\n";
    if (!made || !file) {
      // Closed before the removal, because Windows does not delete a file that is still open this
      // way. The removal is best effort, and its error does not hide the first one.
      file.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return false;
    }
  }
  std::error_code error;
  // The block above has ended, so the file is closed by now. The rename replaces an existing
  // target in one step; until then the old file stays as it was.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    err << "travik-record " << command << ": " << path << ": cannot be written: " << error.message()
        << "\n";
    // The message is already printed, so `error` can be used again; passing it keeps remove from
    // throwing.
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

bool ReadFile(const std::string& path, std::string& text) {
  // Binary mode hands the bytes over unchanged, without a conversion of line ends on Windows.
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // The parameter is unsigned because std::tolower is undefined for negative values other than
  // EOF, which bytes above 0x7F would be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A text for a terminal's table: control characters, which could move the cursor or change the
// terminal's state, as '?'.
std::string TerminalText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, bytes of UTF-8 characters would be negative where char is signed, count as
    // below 0x20 and turn into '?'.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// The width of `text` in columns, counting each UTF-8 character as one.
std::size_t Columns(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Bytes of the form 10xxxxxx continue a character and are left out. "é" is C3 A9: C3 & C0 is
    // C0 and counts, A9 & C0 is 80 and does not, which makes one column.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// One update that find found.
struct TFound {
  std::int64_t iStartMs = 0;
  std::size_t iOrder = 0;  // in the order read, for updates that started at the same time
  std::string sLine;       // --json: the record line
  // The table's cells, in the order of the headings in RunFind; left empty with --json.
  std::vector<std::string> cells;
};

// The plant database of --db URL, connected with the program's timeouts; empty, with `status` and
// `err` told why, when the URL is refused (it holds a password: it is not repeated) or the server
// cannot be reached.
std::optional<TPgConnection> OpenDatabase(const char* command, const std::string& sUrl,
                                          std::ostream& err, int& status) {
  // Checked before connecting, so a refused URL never reaches the server. It counts as a usage
  // error, unlike a failed connection. `status` is written only on failure and otherwise keeps the
  // caller's value.
  const std::string problem = PlantUrlProblem(sUrl);
  if (!problem.empty()) {
    err << "travik-record " << command << ": " << problem << "\n";
    status = kUsage;
    return std::nullopt;
  }
  std::string error;
  std::optional<TPgConnection> db = TPgConnection::Connect(sUrl, error);
  if (!db) {
    err << "travik-record " << command << ": " << PlantUrlDisplay(sUrl) << ": " << error << "\n";
    status = kFailure;
  }
  return db;
}

// "postgresql host:port/db", for the page's footer and messages.
std::string DatabaseName(const std::string& sUrl) {
  return "postgresql " + PlantUrlDisplay(sUrl);
}

// Reads the record lines that find and export take: from the files, or from the database's rows
// that `selection` names, in `order`. A row whose line is no whole update record is counted bad
// with its place in the order.
bool ReadLines(const char* command, const TArgs& parsed, const TPlantSelection& selection,
               TPlantOrder order, const std::function<void(const TRecordLine&)>& take,
               TReadSummary& summary, std::ostream& err, int& status) {
  std::string error;
  // `selection` and `order` have no effect on files: they give all their good lines in the order
  // read, so the callers filter and sort those themselves.
  if (!parsed.sDb) {
    if (ReadRecordFiles(parsed.files, take, summary, error)) return true;
    err << "travik-record " << command << ": " << error << "\n";
    status = kFailure;
    return false;
  }
  const std::optional<TPgConnection> db = OpenDatabase(command, *parsed.sDb, err, status);
  if (!db) return false;
  summary.sDatabase = DatabaseName(*parsed.sDb);
  TRecordLineReader reader;
  // Filled anew for each row, so `take` has to copy whatever it wants to keep beyond its call.
  TRecordLine line;
  std::uint64_t iRow = 0;
  const bool read = ReadPlantLines(
      *db, selection, order,
      [&](std::string_view text) {
        // Bad rows count too, so the number is the row's place in the result, starting at 1.
        ++iRow;
        if (const char* why = reader.Read(text, line)) {
          ++summary.nBadLines;
          // Only the first kMaxBadLinesKept are stored with their reasons, which bounds the
          // memory, while nBadLines goes on counting.
          if (summary.badLines.size() < TReadSummary::kMaxBadLinesKept) {
            summary.badLines.push_back({summary.sDatabase + " row", iRow, why});
          }
          return;
        }
        ++summary.nLines;
        take(line);
      },
      error);
  if (!read) {
    // Rows that arrived before the error have already gone to `take`; callers must discard or
    // disown their result when this returns false.
    err << "travik-record " << command << ": " << summary.sDatabase << ": " << error << "\n";
    status = kFailure;
  }
  return read;
}

}  // namespace

std::string DefaultChartJsPath() {
  return TRAVIK_CHART_JS_DEFAULT;
}

// The script is read and checked before any record, so a wrong --chart-js fails before a long read
// begins. The page is written only after all the data is in, so a failed read leaves an existing
// page untouched.
int RunReport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              const std::string& sChartJsPath) {
  TArgs parsed;
  if (!ParseArgs("report", args, kFilters | kOutput | kChartJs, parsed, err)) return kUsage;
  if (parsed.bHelp) {
    out << kReportHelp;
    return kDone;
  }
  TReportPageInfo info;
  // --chart-js comes first, then the path the caller passed in.
  const std::string chartJsPath = parsed.sChartJs.value_or(sChartJsPath);
  if (!ReadFile(chartJsPath, info.sChartJs)) {
    err << "travik-record report: the charts' script " << chartJsPath << " cannot be read\n";
    return kFailure;
  }
  // The script goes into the page as it is: text that would end its block would break the page.
  if (Lower(info.sChartJs).find("</script") != std::string::npos) {
    // HTML ends a script block at this text in any letter case, hence the search in a lowercased
    // copy. The page gets the text as it was read.
    err << "travik-record report: " << chartJsPath << " holds \"</script\": not put into a page\n";
    return kFailure;
  }
  // The filter reaches the data here. The file branch below hands every well-formed line to Add
  // without testing it first.
  TReportData data(parsed.filter);
  TReadSummary summary;
  std::string error;
  if (parsed.sDb) {
    int status = kDone;
    const std::optional<TPgConnection> db = OpenDatabase("report", *parsed.sDb, err, status);
    if (!db) return status;
    summary.sDatabase = DatabaseName(*parsed.sDb);
    if (!ReadPlantReport(*parsed.sDb, *db, data, error)) {
      err << "travik-record report: " << summary.sDatabase << ": " << error << "\n";
      return kFailure;
    }
    // No lines pass through this function on the database path, so the count comes from the
    // totals. `summary` is not given to ReadPlantReport either, so its bad-line count keeps its
    // initial value.
    summary.nLines = static_cast<std::uint64_t>(data.Totals().Updates());
  } else {
    if (!ReadRecordFiles(
            parsed.files, [&](const TRecordLine& line) { data.Add(line); }, summary, error)) {
      err << "travik-record report: " << error << "\n";
      return kFailure;
    }
    // Comes once, after the last Add of the last file, and before the page reads the data.
    data.Finish();
  }
  info.sGenerated = LocalTimeTextNow();
  info.sFilterText = parsed.sFilterText;
  const std::string output = parsed.sOutput.value_or("report.html");
  // The writer returns true without a check because WriteOutput tests the stream itself after
  // flushing it.
  if (!WriteOutput("report", output, out, err, [&](std::ostream& page) {
        WriteReportPage(page, data, summary, info);
        return true;
      })) {
    return kFailure;
  }
  if (output != "-") {
    err << "travik-record report: " << output << ": " << data.Totals().Updates() << " updates, "
        << summary.nBadLines << " bad lines\n";
  }
  return kDone;
}

// Collects all matches before printing, because the table needs the widest cell of each column and
// the order of lines from files is known only at the end.
int RunFind(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TArgs parsed;
  if (!ParseArgs("find", args, kFind, parsed, err)) return kUsage;
  if (parsed.bHelp) {
    out << kFindHelp;
    return kDone;
  }
  // Counts the keys given, so that none (0) and several (2 or 3) are refused by one test.
  const int given = (parsed.sSerial ? 1 : 0) + (parsed.sImage ? 1 : 0) + (parsed.sJobFind ? 1 : 0);
  if (given != 1) {
    err << "travik-record find: give one of --serial, --image and --job (see travik-record find "
           "--help)\n";
    return kUsage;
  }
  std::string prefix;
  if (parsed.sImage) {
    // Lowercased first, so that digits copied in capitals pass the test below: "AB12" is searched
    // as "ab12". A whole SHA-256 has 64 hex digits, hence the upper limit.
    prefix = Lower(*parsed.sImage);
    if (prefix.empty() || prefix.size() > 64 ||
        prefix.find_first_not_of("0123456789abcdef") != std::string::npos) {
      err << "travik-record find: --image needs the first hex digits of a SHA-256, not \""
          << *parsed.sImage << "\"\n";
      return kUsage;
    }
  }
  std::vector<TFound> found;
  TLocalClock clock;
  TReadSummary summary;
  TPlantSelection selection;
  selection.sSerial = parsed.sSerial;
  // The database gets the lowercased prefix that was checked, not the text as typed.
  if (parsed.sImage) selection.sImagePrefix = prefix;
  selection.sJob = parsed.sJobFind;
  int status = kDone;
  const bool ok = ReadLines(
      "find", parsed, selection, TPlantOrder::kNewestFirst,
      [&](const TRecordLine& line) {
        // Just one of the three options is set here, so the other two clauses are false from their
        // first operand. Rows from the database pass through the same test as lines from files.
        const bool match =
            (parsed.sSerial && line.sSerial == *parsed.sSerial) ||
            (parsed.sImage && line.bImage && line.sImageSha256.size() >= prefix.size() &&
             Lower(line.sImageSha256.substr(0, prefix.size())) == prefix) ||
            (parsed.sJobFind && line.bJob && line.sJobName == *parsed.sJobFind);
        if (!match) return;
        TFound entry;
        entry.iStartMs = line.iStartMs;
        // The number of matches so far, which rises in the order read and so can break ties in the
        // sort.
        entry.iOrder = found.size();
        if (parsed.bJson) {
          entry.sLine = line.sLine;
        } else {
          const std::string image =
              line.bImage ? std::string(line.sImageName) + " " + std::string(line.sImageVersion)
                          : std::string("-");
          // The cells must stay in the order and number of `head` below, which the width loop uses
          // to index them. A "-" marks a value that is absent, so that the column does not look
          // empty.
          entry.cells = {LocalTimeText(clock.At(line.iStartMs)),
                         std::string(line.sHost),
                         std::string(line.sPort),
                         line.sSerial.empty() ? std::string("-") : std::string(line.sSerial),
                         image,
                         line.sImageSha256.empty()
                             ? std::string("-")
                             : std::string(line.sImageSha256.substr(0, kShaDigitsShown)),
                         RecordResultWord(line.Result()),
                         line.iErrorCode ? std::to_string(*line.iErrorCode) : std::string("-"),
                         std::to_string(line.iRepeats),
                         line.bJob ? std::string(line.sJobName) : std::string("-"),
                         std::string(line.sText)};
          // Done for all cells at once, before the widths are measured, so the measured text is
          // the printed text.
          for (std::string& cell : entry.cells) cell = TerminalText(cell);
        }
        found.push_back(std::move(entry));
      },
      summary, err, status);
  if (!ok) return status;
  TellBadLines("find", summary, err);
  // The database gave its rows newest first already.
  if (!parsed.sDb) {
    // Of two updates with the same start, the one read later comes first: starts 100, 200, 200
    // with orders 0, 1, 2 come out as orders 2, 1, 0.
    std::stable_sort(found.begin(), found.end(), [](const TFound& a, const TFound& b) {
      return a.iStartMs != b.iStartMs ? a.iStartMs > b.iStartMs : a.iOrder > b.iOrder;
    });
  }
  if (parsed.bJson) {
    // No match prints nothing at all here, so a program that reads the output sees only record
    // lines.
    for (const TFound& entry : found) out << entry.sLine << "\n";
    return kDone;
  }
  if (found.empty()) {
    out << "no update found\n";
    return kDone;
  }
  const std::vector<std::string> head = {"start",   "station", "port",   "serial",
                                         "image",   "sha256",  "result", "code",
                                         "repeats", "job",     "text"};
  std::vector<std::size_t> widths(head.size());
  // Starting from the headings keeps a column wide enough when all its cells are shorter.
  for (std::size_t i = 0; i < head.size(); ++i) widths[i] = Columns(head[i]);
  for (const TFound& entry : found) {
    for (std::size_t i = 0; i < head.size(); ++i) {
      widths[i] = std::max(widths[i], Columns(entry.cells[i]));
    }
  }
  const auto row = [&](const std::vector<std::string>& cells) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out << cells[i];
      // Pads to the column's width plus two spaces: "port" in a column of width 7 gets 7 - 4 + 2 =
      // 5. The width is the maximum over all rows, so the subtraction cannot go below zero. The
      // last column gets no trailing spaces.
      if (i + 1 < cells.size()) out << std::string(widths[i] - Columns(cells[i]) + 2, ' ');
    }
    out << "\n";
  };
  row(head);
  for (const TFound& entry : found) row(entry.cells);
  return kDone;
}

// Reading happens inside the writer, so each row goes out as its line arrives and the record is
// never held in memory as a whole.
int RunExport(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  TArgs parsed;
  if (!ParseArgs("export", args, kFilters | kOutput, parsed, err)) return kUsage;
  if (parsed.bHelp) {
    out << kExportHelp;
    return kDone;
  }
  // There is no default name here, unlike for report.
  if (!parsed.sOutput) {
    err << "travik-record export: -o FILE.csv is needed (see travik-record export --help)\n";
    return kUsage;
  }
  TReadSummary summary;
  TPlantSelection selection;
  selection.filter = parsed.filter;
  int status = kDone;
  // Starts as true because the writer is not run when the output cannot be opened; that case must
  // end as a write failure below.
  bool readOk = true;
  const bool written = WriteOutput("export", *parsed.sOutput, out, err, [&](std::ostream& csv) {
    // RFC 4180: CR LF ends each row.
    csv << "start_utc,end_utc,duration_ms,host,program,version,port,slot,usb_serial,"
           "usb_vendor_id,usb_product_id,image_name,image_version,image_sha256,image_file,"
           "result,final_code,error_code,text,repeats,job_name,job_file,job_sha256,id\r\n";
    TLocalClock clock;
    readOk = ReadLines(
        "export", parsed, selection, TPlantOrder::kStartOrder,
        [&](const TRecordLine& line) {
          // The database has already applied the filter through `selection`. For files it is
          // applied here by the local day of the start; an empty filter skips working out that
          // day.
          if (!parsed.sDb && !parsed.filter.Empty() &&
              !parsed.filter.Takes(line, clock.At(line.iStartMs).iDay)) {
            return;
          }
          const auto number = [](const std::optional<std::int64_t>& value) {
            // A missing code becomes an empty cell, so it stays distinct from a code of 0.
            return value ? std::to_string(*value) : std::string();
          };
          // The cells follow the header line above one for one; a new column has to be added at
          // the same place in both.
          const std::vector<std::string> cells = {
              IsoUtc(TRecordClock::time_point(std::chrono::milliseconds(line.iStartMs))),
              IsoUtc(TRecordClock::time_point(std::chrono::milliseconds(line.iEndMs))),
              std::to_string(line.iDurationMs),
              std::string(line.sHost),
              std::string(line.sProgram),
              std::string(line.sVersion),
              std::string(line.sPort),
              std::string(line.Slot()),
              std::string(line.sSerial),
              std::string(line.sVendorId),
              std::string(line.sProductId),
              std::string(line.sImageName),
              std::string(line.sImageVersion),
              std::string(line.sImageSha256),
              std::string(line.sImageFile.value_or(std::string_view())),
              RecordResultWord(line.Result()),
              number(line.iFinalCode),
              number(line.iErrorCode),
              std::string(line.sText),
              std::to_string(line.iRepeats),
              std::string(line.sJobName),
              std::string(line.sJobFile),
              std::string(line.sJobSha256),
              std::string(line.sId)};
          for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) csv << ',';
            csv << CsvCell(cells[i]);
          }
          csv << "\r\n";
        },
        summary, err, status);
    return readOk;
  });
  // Tested before `written`, since a failed read makes WriteOutput return false as well. A refused
  // URL thus ends with 2 from `status`, while a full disk leaves readOk true and ends with 1.
  if (!readOk) return status;
  if (!written) return kFailure;
  TellBadLines("export", summary, err);
  return kDone;
}
