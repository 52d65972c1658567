// The measurement memory is formatted only with the switch mf:+ and only after the operator has
// confirmed the question that says so; without the confirmation nothing reaches the logger.
// travik-update as a user runs it, on a terminal, against travik-sim.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/EndToEnd.h"
#include "tests/support/PtyPair.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kNoHang = 60s;  // generous bound for an update with a format
constexpr int kFormatBlocks = 1024;
constexpr int kExitUsage = 2;
constexpr const char* kFormatQuestion = "This update clears all measurements!";
constexpr const char* kSaveQuestion = "Do you save your measurements ?";

struct ConfirmCase {
  const char* name;
  std::vector<std::string> switches;
  std::optional<std::string> answer;  // typed on the terminal; none: stdin is no terminal
  const char* question;               // asked on stderr; nullptr: none
  int exitStatus;
  bool anythingSent;
  bool formatted;
  friend void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }
};

class CliConfirmTest : public TEndToEnd, public ::testing::WithParamInterface<ConfirmCase> {};

int CountMatches(const std::string& text, const std::regex& pattern) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                        std::sregex_iterator()));
}

TEST_P(CliConfirmTest, FormatsOnlyWhenAskedAndConfirmed) {
  const ConfirmCase c = GetParam();
  const fs::path port = PathOf("port");
  const fs::path transcript = PathOf("transcript");
  ASSERT_FALSE(
      StartSim("sim", {"--link", port.string(), "--transcript", transcript.string()}).empty());

  PtyPair terminal;
  std::vector<std::string> args{TRAVIK_UPDATE_PATH, "--port", port.string()};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  TChildProcess::TLaunch cliLaunch = Launch("cli", args);
  if (c.answer) cliLaunch.stdinPath = terminal.SlavePath();
  TChildProcess cli(cliLaunch);
  if (c.answer) {
    ASSERT_TRUE(terminal.Write(*c.answer + "\n"));
  }
  const TProgramRun run = Finish("cli", cli, kNoHang);
  const std::string said = ReadFileText(cliLaunch.stderrPath);
  EXPECT_EQ(run.status, c.exitStatus) << said;
  StopSim("sim");

  for (const char* question : {kFormatQuestion, kSaveQuestion}) {
    EXPECT_EQ(said.find(question) != std::string::npos,
              c.question != nullptr && std::string(c.question) == question)
        << said;
  }
  const std::string log = ReadFileText(transcript);
  EXPECT_EQ(CountMatches(log, std::regex(" RX ")) > 0, c.anythingSent) << log.substr(0, 400);
  EXPECT_EQ(CountMatches(log, std::regex(" RX 8A 06 ")), c.formatted ? kFormatBlocks : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliConfirmTest,
    ::testing::Values(
        ConfirmCase{"FormatDeclined", {"mf:+"}, "n", kFormatQuestion, kExitUsage, false, false},
        ConfirmCase{"FormatConfirmed", {"mf:+"}, "y", kFormatQuestion, 0, true, true},
        ConfirmCase{
            "FormatWithoutTerminal", {"mf:+"}, std::nullopt, nullptr, kExitUsage, false, false},
        ConfirmCase{"NoFormatAsked", {}, "y", kSaveQuestion, 0, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
