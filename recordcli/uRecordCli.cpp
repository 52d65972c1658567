/*
 * Runs the subcommands of the record program: RunRecordCli finds the first argument in a table and
 * calls that entry's function with the remaining arguments and the two output streams. Init and
 * Push talk to the database themselves, while the reading commands are wrapped so that their
 * std::ostream output goes to the same C streams. Push makes one pass over its files, or with
 * --follow loops until a signal sets the shared stop. Results go to the out stream and problems to
 * err, and the function's return value becomes the exit status.
 */
#include "recordcli/uRecordCli.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "plant/uPlantForwarder.h"
#include "plant/uPlantSchema.h"
#include "record/uUpdateRecord.h"
#include "report/uRecordCommands.h"
#include "terminal/uInterrupts.h"
#include "uVersion.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// HelpText describes these values to the user, so both change together.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// How often --follow looks for new lines, and how long it waits at most for a database that is
// away.
constexpr std::chrono::milliseconds kFollowPoll{250};
// The wait doubles from one second after each failed round: 1, 2, 4, 8, 16, 32, then 60 seconds.
constexpr std::chrono::seconds kMaxBackoff{60};

// The streams belong to the caller and are not closed here.
struct TContext {
  std::vector<std::string> args;  // after the subcommand's name
  std::FILE* out;
  std::FILE* err;
};

// One row of the command table. The name is matched against the first argument; usage and what are
// printed by HelpText, so a new row shows up in the help by itself.
struct TSubcommand {
  const char* name;
  const char* usage;
  const char* what;
  std::function<int(TContext&)> run;
  bool bOwnHelp = false;  // the command answers --help itself, with its options
};

// A stream onto one of the program's C streams, for the commands that write to std::ostream.
class TFileStreamBuf : public std::streambuf {
 public:
  // No put area is set, so this buffer holds nothing back: single characters go through overflow,
  // texts through xsputn. The C stream does the buffering, which keeps this output in order with
  // what Say writes to the same stream.
  explicit TFileStreamBuf(std::FILE* file) : FFile(file) {}

 protected:
  int_type overflow(int_type c) override {
    // Called with eof there is no character to write; any value other than eof reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return std::fputc(traits_type::to_char_type(c), FFile) == EOF ? traits_type::eof() : c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A short count tells the std::ostream that the write failed.
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), FFile));
  }
  int sync() override { return std::fflush(FFile) == 0 ? 0 : -1; }

 private:
  std::FILE* FFile;
};

// One of the commands that read the record (report, find, export), on the program's streams.
std::function<int(TContext&)> ReadingCommand(int (*run)(const std::vector<std::string>&,
                                                        std::ostream&, std::ostream&)) {
  // Only the function pointer is captured, by value, so the wrapper can stay in the static command
  // table.
  return [run](TContext& context) {
    TFileStreamBuf outBuf(context.out), errBuf(context.err);
    std::ostream out(&outBuf), err(&errBuf);
    const int status = run(context.args, out, err);
    // Flushing reaches sync and with it fflush, so the text is out before the status is returned.
    out.flush();
    err.flush();
    return status;
  };
}

// The Chart.js that the report page carries: Debian's libjs-chart.js; the Windows program carries
// the file beside itself.
std::string ChartJsPath() {
#ifdef _WIN32
  std::wstring path(MAX_PATH, L'\0');
  // The function cuts the path off when the buffer is too small and then returns the full buffer
  // size. Only a smaller result is a whole path; otherwise the buffer doubles and the call is
  // repeated.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return DefaultChartJsPath();
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // Keeps the folder with its last separator. Without a separator, npos + 1 wraps to 0 and the
  // bare file name is left.
  path.resize(path.find_last_of(L"\\/") + 1);
  path += L"chart.min.js";
  // The first call only measures. As the length is given explicitly, no terminating zero is
  // counted, and the text has exactly the size returned.
  const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
#else
  return DefaultChartJsPath();
#endif
}

// Gives RunReport, which needs the chart script's path as a fourth argument, the three-argument
// form that ReadingCommand takes.
int Report(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  return RunReport(args, out, err, ChartJsPath());
}

// Flushes after each line, so that messages of a long --follow run show at once even when the
// stream is a pipe or a file.
void Say(std::FILE* stream, const std::string& text) {
  std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
}

// Returns the usage status, so that a caller can report and leave in one statement.
int Usage(TContext& context, const std::string& text) {
  Say(context.err, std::string(kRecordProgram) + ": " + text);
  Say(context.err, std::string("Run ") + kRecordProgram + " --help for the usage.");
  return kExitUsage;
}

// The URL, refused when libpq does not read it or it holds a password; the URL itself is never
// repeated, as it might hold one.
bool UrlAccepted(TContext& context, const std::string& sUrl) {
  const std::string problem = PlantUrlProblem(sUrl);
  if (problem.empty()) return true;
  Say(context.err, std::string(kRecordProgram) + ": " + problem);
  return false;
}

// Checks the URL before it connects, so a refused URL ends with status 2 and a database that
// cannot be reached, or a schema that cannot be made, with 1.
int Init(TContext& context) {
  // The size is tested first, because args[0] exists only then. rfind with position 0 looks for
  // the dashes at the beginning only, so "--" further inside a URL does no harm.
  if (context.args.size() != 1 || context.args[0].rfind("--", 0) == 0) {
    return Usage(context, "init takes one URL");
  }
  const std::string& url = context.args[0];
  if (!UrlAccepted(context, url)) return kExitUsage;
  std::string error;
  const std::optional<TPgConnection> db = TPgConnection::Connect(url, error);
  if (!db) {
    Say(context.err, std::string(kRecordProgram) + ": cannot reach the database " +
                         PlantUrlDisplay(url) + ": " + error);
    return kExitFailed;
  }
  if (!InitPlantSchema(*db, error)) {
    Say(context.err, std::string(kRecordProgram) + ": schema not made in " + PlantUrlDisplay(url) +
                         ": " + error);
    return kExitFailed;
  }
  // The GRANTs are only printed here, on the out stream, where they can be redirected to a file.
  Say(context.out, "The schema (version " + std::to_string(kPlantSchemaVersion) + ") is in " +
                       PlantUrlDisplay(url) + ". The roles of least privilege, for psql:");
  std::fputs(PlantGrantsText(db->Database()).c_str(), context.out);
  std::fflush(context.out);
  return kExitDone;
}

// The stop that SIGINT/SIGTERM ask for; the waits of --follow end at once on it.
class TStop {
 public:
  // The flag changes under the mutex: otherwise it could be set between a waiter's check and its
  // sleep, and the wake-up would be lost until the time is over.
  void Set() {
    {
      const std::lock_guard lock(FMutex);
      FbStop = true;
    }
    FWake.notify_all();
  }
  // Waits up to `time`; true when stopped.
  bool Wait(std::chrono::milliseconds time) {
    std::unique_lock lock(FMutex);
    // The predicate is tested before sleeping too, so a stop that came earlier returns true at
    // once, and a spurious wake-up does not end the wait.
    return FWake.wait_for(lock, time, [this] { return FbStop.load(); });
  }
  // Atomic, so that the loop in Push can read it without taking the mutex.
  const std::atomic<bool>& Flag() const { return FbStop; }

 private:
  std::mutex FMutex;
  std::condition_variable FWake;
  std::atomic<bool> FbStop{false};
};

// Options may stand anywhere among the arguments; of the rest, the first is the URL and the others
// are files. "push --follow URL a.jsonl" and "push URL a.jsonl --follow" are the same.
int Push(TContext& context) {
  bool bFollow = false;
  std::vector<std::string> positional;
  for (const std::string& arg : context.args) {
    if (arg == "--follow") {
      bFollow = true;
    } else if (arg.rfind("--", 0) == 0) {
      return Usage(context, "unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.empty()) return Usage(context, "push needs the database URL");
  const std::string url = positional[0];
  std::vector<std::string> files(positional.begin() + 1, positional.end());
  if (!UrlAccepted(context, url)) return kExitUsage;
  // The default file is used only when no file was named; it is not added to named ones.
  if (files.empty()) {
    const std::string defaultFile = DefaultRecordPath();
    if (defaultFile.empty()) {
      return Usage(context,
                   "no record file given and no default one: " + NoDefaultRecordPathText());
    }
    files.push_back(defaultFile);
  }
  TPlantForwarder forwarder(url, [&](const std::string& text) {
    Say(context.err, std::string(kRecordProgram) + ": " + text);
  });
  // The display form is used in messages, never the URL as given.
  const std::string database = PlantUrlDisplay(url);

  if (!bFollow) {
    // The counts add up over all files and are printed even after a failure. One failed file makes
    // the status 1, also when later files succeed.
    TPushCounts counts;
    int status = kExitDone;
    for (const std::string& file : files) {
      std::string error;
      if (!forwarder.Push(file, counts, error)) {
        Say(context.err, std::string(kRecordProgram) + ": " + file + ": " + error);
        status = kExitFailed;
        // Without the database the other files would fail the same way.
        if (!forwarder.Connected()) break;
      }
    }
    Say(context.out, PushCountsText(counts));
    return status;
  }

  TStop stop;
  // Declared after the stop that its callback refers to, so it is destroyed first.
  const TInterrupts interrupts([&stop] { stop.Set(); }, std::chrono::milliseconds(2000));
  TPushCounts total;
  std::chrono::milliseconds backoff{1000};
  std::string lastProblem;
  while (!stop.Flag()) {
    // Fresh counts for each round let the output show what is new, while total keeps the sum for
    // the last line.
    TPushCounts round;
    std::string problem;
    for (const std::string& file : files) {
      std::string error;
      if (!forwarder.Push(file, round, error, &stop.Flag())) {
        problem = file + ": " + error;
        if (!forwarder.Connected()) break;
      }
    }
    total += round;
    // A round that found nothing prints nothing; otherwise an idle run would print about four
    // lines a second.
    if (round.nSent + round.nThere + round.nSkipped > 0) Say(context.out, PushCountsText(round));
    if (problem.empty()) {
      if (!lastProblem.empty())
        Say(context.err, std::string(kRecordProgram) + ": " + database + " reached again");
      lastProblem.clear();
      // After a round without a problem, the next failure starts again with the short wait.
      backoff = std::chrono::milliseconds(1000);
      stop.Wait(kFollowPoll);
      continue;
    }
    // The lines wait in the file; the database or the file is tried again, ever less often.
    if (problem != lastProblem) {
      // Told only when the text changes, so a long outage with the same error gives one message
      // instead of one per try.
      Say(context.err, std::string(kRecordProgram) + ": " + problem + "; trying again");
    }
    lastProblem = problem;
    stop.Wait(backoff);
    // The explicit type is needed because the limit is in seconds and the wait in milliseconds; it
    // converts the limit.
    backoff = std::min<std::chrono::milliseconds>(backoff * 2, kMaxBackoff);
  }
  // A stop that was asked for ends with status 0, whatever problems came up before it.
  Say(context.out, "stopped: " + PushCountsText(total));
  return kExitDone;
}

// Built at the first call and kept until the program ends, so references and iterators into it
// stay valid. The order of the rows is the order in the help.
const std::vector<TSubcommand>& Subcommands() {
  static const std::vector<TSubcommand> kTable = {
      {"init", "init URL",
       "make the schema in the database if it is missing, and print the GRANTs of its two roles",
       Init},
      {"push", "push URL [FILE...] [--follow]",
       "send the lines the database does not have yet (default: the default record file);\n"
       "      --follow  keep following the files and send each new line within about a second",
       Push},
      {"report",
       "report [FILE... | --db URL] [--since DATE] [--until DATE] [--host H] [--job NAME] [-o "
       "FILE]",
       "the production report of the record as one HTML page with charts", ReadingCommand(Report),
       true},
      {"find", "find [FILE... | --db URL] --serial S | --image SHA256-PREFIX | --job NAME [--json]",
       "the updates of one logger, image or job, newest first", ReadingCommand(RunFind), true},
      {"export",
       "export [FILE... | --db URL] [--since DATE] [--until DATE] [--host H] [--job NAME] -o FILE",
       "the updates as CSV for a spreadsheet", ReadingCommand(RunExport), true},
  };
  return kTable;
}

std::string HelpText() {
  std::string text =
      std::string("Usage: ") + kRecordProgram +
      " COMMAND ...\n"
      "The update record sent to the plant's PostgreSQL database, and read back.\n\nCommands:\n";
  for (const TSubcommand& command : Subcommands()) {
    // A row's description is indented by six spaces on its first line only; a row with more lines,
    // such as push, carries its own indentation.
    text +=
        std::string("  ") + kRecordProgram + " " + command.usage + "\n      " + command.what + "\n";
  }
  text +=
      "\nOptions:\n"
      "  --help     show this text\n"
      "  --version  show the version\n\n"
      "URL is libpq's (postgresql://recorder@db.plant/travik?sslmode=verify-full, or\n"
      "\"host=db.plant dbname=travik\"); a password in it is refused: libpq reads it from\n"
      "~/.pgpass, PGPASSFILE or a service file.\n"
      "Exit status: 0 done, 1 the database or a file could not be reached, 2 usage error.\n";
  return text;
}

}  // namespace

int RunRecordCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  TContext context{{}, out, err};
  // Comes first, since everything below reads args[0].
  if (args.empty()) return Usage(context, "a command is needed");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(HelpText().c_str(), out);
    return kExitDone;
  }
  if (args[0] == "--version") {
    Say(out, std::string(kRecordProgram) + " " + TRAVIK_VERSION);
    return kExitDone;
  }
  const auto& table = Subcommands();
  const auto command = std::find_if(table.begin(), table.end(),
                                    [&](const TSubcommand& c) { return args[0] == c.name; });
  if (command == table.end()) return Usage(context, "unknown command " + args[0]);
  context.args.assign(args.begin() + 1, args.end());
  // Lets "push URL --help" show the general help; Push itself would refuse it as an unknown
  // option. Commands with their own help get the argument unchanged.
  if (!command->bOwnHelp &&
      std::find(context.args.begin(), context.args.end(), "--help") != context.args.end()) {
    std::fputs(HelpText().c_str(), out);
    return kExitDone;
  }
  return command->run(context);
}
