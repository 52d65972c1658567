/*
 * Drives TCliOutput through a scripted run and checks what reaches stdout and stderr, in text and
 * in JSON mode, with and without a terminal. Both streams are TMemoryStream objects, so the tests
 * read back exactly what was written. Small builders make the reactions, estimates and outcome,
 * and Drive feeds them in a fixed order, Started before Notified; the tests add Finished or
 * Refused where they check the end. Other tests call ProgressBarText and RunListPorts directly.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "cli/uCliOutput.h"
#include "cli/uCliUpdate.h"
#include "tests/support/JsonMembers.h"

namespace {

using TJson = nlohmann::json;

// One JSON value from a line; discarded when the line holds none.
TJson Parsed(const std::string& line) {
  return TJson::parse(line, nullptr, false);
}

// A FILE* that writes into memory, for one stream of the program.
class TMemoryStream {
 public:
  TMemoryStream() : FFile(open_memstream(&FBuffer, &FSize)) {}
  // fclose comes first because it still writes into the buffer; the memory open_memstream
  // allocated belongs to the caller, who may free it only after that.
  ~TMemoryStream() {
    std::fclose(FFile);
    std::free(FBuffer);
  }
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;
  std::FILE* File() { return FFile; }
  // FBuffer and FSize are current only after a flush, and a later write may move the buffer, so
  // the text is returned as a copy.
  std::string Text() {
    std::fflush(FFile);
    return std::string(FBuffer, FSize);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  // Must stay declared ahead of FFile: members are initialized in this order, and open_memstream
  // is given the addresses of these two, so a later initialization would overwrite what it stored.
  char* FBuffer = nullptr;
  std::size_t FSize = 0;
  std::FILE* FFile;
};

TReaction ReportOnly(const std::string& text) {
  TReaction r;
  r.bHandled = true;
  r.sReport = text;
  return r;
}

TReaction Progress(int percent) {
  TReaction r = ReportOnly("Progress " + std::to_string(percent) + "%");
  r.iProgress = percent;
  return r;
}

TReaction Done() {
  TReaction r = ReportOnly("Update Travik V1.06 succesfully completed.");
  r.bFinal = true;
  r.iProgress = 100;
  r.bSetIdle = true;
  r.sWindow = r.sReport;
  return r;
}

TProgressEstimate Estimate(int percent) {
  return TProgressEstimate{percent, 5000, 15000, 1234.0};
}

// In order: final code, error code, Information text, cause, exit status; the JSON test reads each
// back under its own name.
TOutcome Failed() {
  return TOutcome{10, 10, "Aborted because serial port \"x\" is not ready!",
                  std::string("permission denied: add the user to group dialout"), 10};
}

// One short run: start, a class report, progress, an ignored code, done.
void Drive(TCliOutput& output) {
  output.Started(1, "/dev/pts/9");
  output.Notified(20, 26151, ReportOnly("Class 26151 [Travik]"), {});
  output.Notified(1, 57, Progress(57), Estimate(57));
  // A default reaction has no report: text mode prints nothing for it, while JSON mode still
  // writes an object, whose report reads back as null.
  output.Notified(99, 5, TReaction{}, {});
  // The estimate says 0 percent while the reaction says 100; the tests expect the bar to follow
  // the reaction.
  output.Notified(0, 0, Done(), TProgressEstimate{0, 6000, {}, {}});
}

// The time takes 8 characters and the arrow with its spaces 4, which is why the text is compared
// from position 12.
const std::regex kReportLine(R"(\d\d-\d\d-\d\d -> .+)");

TEST(CliOutputText, ReportLinesOnStdoutOutcomeLastOnStderr) {
  TMemoryStream out, err;
  TCliOutput output(out.File(), err.File(), false, false);
  Drive(output);
  output.Finished(Failed());

  const auto lines = out.Lines();
  const std::vector<std::string> texts = {"Start at serial port \"/dev/pts/9\"",
                                          "Class 26151 [Travik]", "Progress 57%",
                                          "Update Travik V1.06 succesfully completed."};
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], kReportLine)) << lines[i];
    EXPECT_EQ(lines[i].substr(12), texts[i]);
  }
  // Without a terminal: no bar, no bell; the cause, then the Information text last.
  EXPECT_EQ(err.Lines(), (std::vector<std::string>{*Failed().sCause, Failed().sInfo}));
}

TEST(CliOutputText, BarAndBellOnlyOnATerminal) {
  // The bar and bell checks compare "found" with terminal, so the same line demands absence in the
  // first round and presence in the second.
  for (const bool terminal : {false, true}) {
    TMemoryStream out, err;
    TCliOutput output(out.File(), err.File(), false, terminal);
    Drive(output);
    TReaction error = ReportOnly("Process cancelled!");
    // None of the reactions in Drive sets bBeep, so this one is added to give the bell a cause.
    error.bBeep = true;
    output.Notified(10, 20, error, {});
    const std::string text = err.Text();
    EXPECT_EQ(text.find(ProgressBarText(Estimate(57))) != std::string::npos, terminal) << text;
    EXPECT_EQ(text.find("] 100%") != std::string::npos, terminal);
    EXPECT_EQ(text.find('\a') != std::string::npos, terminal);
    EXPECT_EQ(out.Text().find('#'), std::string::npos) << "the bar never goes to stdout";
    EXPECT_EQ(out.Text().find('\r'), std::string::npos);
  }
}

TEST(CliOutputJson, OneObjectPerLineOutcomeLast) {
  TMemoryStream out, err;
  TCliOutput output(out.File(), err.File(), true, false);
  Drive(output);
  output.Finished(Failed());

  std::vector<TJson> objects;
  for (const auto& line : out.Lines()) {
    // What names the object comes first, for readers that look at the start of a line.
    EXPECT_EQ(line.rfind(R"({"type":")", 0), 0u) << line;
    TJson doc = Parsed(line);
    ASSERT_FALSE(doc.is_discarded()) << line;
    ASSERT_TRUE(doc.is_object()) << line;
    objects.push_back(std::move(doc));
    EXPECT_TRUE(Member(objects.back(), "time").is_string());
  }
  ASSERT_EQ(objects.size(), 6u);
  EXPECT_EQ(Member(objects[0], "type"), "start");
  EXPECT_EQ(Member(objects[0], "port"), "/dev/pts/9");

  EXPECT_EQ(Member(objects[1], "type"), "notification");
  EXPECT_EQ(Member(objects[1], "code"), 20);
  EXPECT_EQ(Member(objects[1], "value"), 26151);
  EXPECT_EQ(Member(objects[1], "report"), "Class 26151 [Travik]");
  EXPECT_FALSE(objects[1].contains("percent"));

  EXPECT_EQ(Member(objects[2], "percent"), 57);
  EXPECT_EQ(Member(objects[2], "elapsed_ms"), 5000);
  EXPECT_EQ(Member(objects[2], "remaining_ms"), 15000);
  EXPECT_EQ(Member(objects[2], "payload_bytes_per_s"), 1234.0);

  EXPECT_FALSE(objects[4].contains("percent")) << "the end carries no progress";

  EXPECT_EQ(Member(objects[3], "code"), 99);
  EXPECT_TRUE(Member(objects[3], "report").is_null());

  const TJson& outcome = objects[5];
  EXPECT_EQ(Member(outcome, "type"), "outcome");
  EXPECT_EQ(Member(outcome, "final_code"), 10);
  EXPECT_EQ(Member(outcome, "error_code"), 10);
  EXPECT_EQ(Member(outcome, "info"), Failed().sInfo);
  EXPECT_EQ(Member(outcome, "cause"), *Failed().sCause);
  EXPECT_EQ(Member(outcome, "exit_status"), 10);
  // The Information text is still the last line of stderr.
  const auto lines = err.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), Failed().sInfo);
}

TEST(CliOutputJson, EmptyEstimatesAndSuccessAreNull) {
  TMemoryStream out, err;
  TCliOutput output(out.File(), err.File(), true, false);
  // The two empty optionals are the remaining time and the rate: percent and elapsed time are
  // known, but there is no forecast yet.
  output.Notified(1, 1, Progress(1), TProgressEstimate{1, 10, {}, {}});
  output.Finished(TOutcome{0, {}, "Update Travik V1.06 succesfully completed.", {}, 0});
  const auto lines = out.Lines();
  ASSERT_EQ(lines.size(), 2u);
  const TJson progress = Parsed(lines[0]);
  EXPECT_TRUE(Member(progress, "remaining_ms").is_null());
  EXPECT_TRUE(Member(progress, "payload_bytes_per_s").is_null());
  const TJson outcome = Parsed(lines[1]);
  EXPECT_TRUE(Member(outcome, "error_code").is_null());
  EXPECT_TRUE(Member(outcome, "cause").is_null());
  EXPECT_EQ(Member(outcome, "exit_status"), 0);
}

struct TBarCase {
  TProgressEstimate estimate;
  std::string text;
};

TEST(CliProgressBar, ShowsPercentTimeAndRate) {
  // The bar has 30 cells, so 50 percent fills 15. An empty remaining time or rate drops its part
  // of the text, and the rate loses its fraction: 1500.4 shows as 1500.
  const std::vector<TBarCase> cases = {
      {{0, 0, {}, {}}, "[..............................]   0%  00:00 elapsed"},
      {{50, 61000, 61000, 1500.4},
       "[###############...............]  50%  01:01 elapsed, 01:01 left  1500 B/s"},
      {{100, 3600000, {}, 90.0}, "[##############################] 100%  1:00:00 elapsed  90 B/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressBarText(c.estimate), c.text);
}

// On a narrow terminal the line stays shorter than the width, so that it is redrawn in place
// instead of wrapping into a trail of lines; what matters most stays longest.
TEST(CliProgressBar, FitsTheTerminalWidth) {
  const TProgressEstimate estimate{57, 61000, 95000, 1500.4};
  // The full line takes 74 characters: 32 for the bar with its brackets, 42 for the rest. At 70
  // columns at most 69 fit, so the bar shrinks by 5 cells to 25, and 57 percent of 25 is 14.25,
  // drawn as 14. Where a bar of 10 cells would still not fit, parts go in turn: the rate at 45,
  // the elapsed time at 40, the bar itself at 25, the time left at 10. At 4 even the percentage is
  // cut.
  const struct {
    int columns;
    std::string text;
  } cases[] = {
      {0, "[#################.............]  57%  01:01 elapsed, 01:35 left  1500 B/s"},
      {200, "[#################.............]  57%  01:01 elapsed, 01:35 left  1500 B/s"},
      {80, "[#################.............]  57%  01:01 elapsed, 01:35 left  1500 B/s"},
      {70, "[##############...........]  57%  01:01 elapsed, 01:35 left  1500 B/s"},
      {60, "[########.......]  57%  01:01 elapsed, 01:35 left  1500 B/s"},
      {45, "[#####.....]  57%  01:01 elapsed, 01:35 left"},
      {40, "[###########.........]  57%  01:35 left"},
      {39, "[##########.........]  57%  01:35 left"},
      {30, "[#####.....]  57%  01:35 left"},
      {25, " 57%  01:35 left"},
      {20, " 57%  01:35 left"},
      {10, " 57%"},
      {4, " 57"},
  };
  for (const auto& c : cases) {
    const std::string text = ProgressBarText(estimate, c.columns);
    EXPECT_EQ(text, c.text) << c.columns << " columns";
    if (c.columns > 0) {
      EXPECT_LT(text.size(), std::size_t(c.columns)) << c.columns << " columns";
    }
  }
}

int NarrowTerminal(std::FILE*) {
  return 30;
}

// Every drawing of the bar on a 30-column terminal: erase the line, then at most 29 characters.
TEST(CliOutputText, BarIsRedrawnInPlaceOnANarrowTerminal) {
  TMemoryStream out, err;
  TCliOutput output(out.File(), err.File(), false, true, NarrowTerminal);
  Drive(output);
  const std::string text = err.Text();
  const std::string erase = "\r\033[K";
  std::size_t draws = 0;
  for (std::size_t at = text.find(erase); at != std::string::npos; at = text.find(erase, at)) {
    at += erase.size();
    // After the last erase, find gives npos, the largest value, so min picks the end of the text.
    const std::size_t end = std::min(text.find(erase, at), text.size());
    const std::string drawn = text.substr(at, end - at);
    EXPECT_LT(drawn.size(), 30u) << drawn;
    EXPECT_EQ(drawn.find('\n'), std::string::npos) << drawn;
    // Two erases in a row, or one at the very end, leave nothing to read: the line was cleared,
    // not drawn.
    draws += drawn.empty() ? 0 : 1;
  }
  EXPECT_GE(draws, 2u);
}

// The last line shows the time until the end, not the time of the last progress report.
TEST(CliOutputText, LastBarShowsTheWholeElapsedTime) {
  TMemoryStream out, err;
  TCliOutput output(out.File(), err.File(), false, true);
  output.Started(1, "/dev/pts/9");
  // The final estimate below has no rate, so the 900 B/s expected in the last bar comes from this
  // report, while the time comes from the final one: 154400 ms is 02:34.
  output.Notified(1, 98, Progress(98), TProgressEstimate{98, 150000, 3000, 900.0});
  output.Notified(0, 0, Done(), TProgressEstimate{0, 154400, {}, {}});
  output.Finished(TOutcome{0, {}, "Update Travik V1.06 succesfully completed.", {}, 0});
  const std::string text = err.Text();
  const std::size_t last = text.rfind("\033[K");
  ASSERT_NE(last, std::string::npos);
  // The 3 skips the escape, the bracket and the K; the bar runs from there to the newline.
  const std::string bar = text.substr(last + 3, text.find('\n', last) - last - 3);
  EXPECT_EQ(bar, "[##############################] 100%  02:34 elapsed  900 B/s");
}

// A refusal before any attempt: its text on stderr, and with --json the outcome object on stdout.
TEST(CliOutputJson, RefusalEndsWithTheOutcome) {
  for (const bool json : {false, true}) {
    TMemoryStream out, err;
    TCliOutput output(out.File(), err.File(), json, false);
    output.Refused("not confirmed; nothing was sent");
    EXPECT_EQ(err.Lines(),
              std::vector<std::string>{"travik-update: not confirmed; nothing was sent"});
    if (!json) {
      EXPECT_TRUE(out.Text().empty());
      continue;
    }
    const auto lines = out.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const TJson outcome = Parsed(lines[0]);
    EXPECT_EQ(Member(outcome, "type"), "outcome");
    EXPECT_TRUE(Member(outcome, "final_code").is_null());
    EXPECT_TRUE(Member(outcome, "error_code").is_null());
    EXPECT_EQ(Member(outcome, "info"), "not confirmed; nothing was sent");
    EXPECT_EQ(Member(outcome, "exit_status"), 2);
  }
}

// --list-ports: the ports on stdout; with none, stdout stays empty and stderr says so and where a
// logger appears. Either way the status is 0.
TEST(CliListPorts, SaysWhenThereIsNone) {
  // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/travik-sysfs-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  // The round without a port must come first: the directory made for the port stays in place for
  // the rest of the loop.
  for (const bool withPort : {false, true}) {
    if (withPort) std::filesystem::create_directories(root / "class/tty/ttyACM0/device");
    TMemoryStream out, err;
    EXPECT_EQ(RunListPorts(out.File(), err.File(), root.string()), 0);
    if (withPort) {
      EXPECT_EQ(out.Lines(), std::vector<std::string>{"/dev/ttyACM0"});
      EXPECT_TRUE(err.Text().empty()) << err.Text();
    } else {
      EXPECT_TRUE(out.Text().empty());
      EXPECT_EQ(err.Lines(),
                std::vector<std::string>{"travik-update: no serial port found; a logger appears as "
                                         "/dev/ttyACM<N> or /dev/ttyUSB<N> once it is plugged in"});
    }
  }
  // The loop uses only EXPECT, so a failed check still gets here; an ASSERT would return early and
  // leave the directory behind.
  std::filesystem::remove_all(root);
}

}  // namespace
