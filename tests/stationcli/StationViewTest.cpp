// The station's views: the live view's frame on a terminal fits it, however many ports a long watch
// run has seen; the JSON view passes each child's objects on with their port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "stationcli/uStationView.h"

namespace {

struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// What the view drew, split into lines (a file has no terminal size: 24 lines of 80 columns).
std::vector<std::string> Drawn(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::vector<std::string> lines;
  std::string line;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  return lines;
}

bool Shows(const std::vector<std::string>& lines, const std::string& port) {
  for (const auto& line : lines) {
    if (line.find("\r" + port + " ") != std::string::npos) return true;
  }
  return false;
}

TEST(StationLiveView, FrameFitsTheTerminalWithTheRunningUpdatesAndTheLatestOnes) {
  struct TCase {
    int nFinished;
    int nRunning;
    std::size_t nHidden;
  };
  // 24 lines: one stays free, two are the head, one says how many are not shown.
  const TCase cases[] = {{5, 2, 0}, {21, 0, 0}, {30, 3, 13}, {2, 40, 22}};
  for (const TCase& c : cases) {
    std::vector<std::unique_ptr<TStationUpdate>> updates;
    std::vector<const TStationUpdate*> rows;
    for (int i = 0; i < c.nFinished + c.nRunning; ++i) {
      auto update = std::make_unique<TStationUpdate>();
      update->sPort = "/dev/serial/by-id/logger-" + std::to_string(100 + i);
      // The running ones come first: they must stay in view although they are the oldest.
      if (i >= c.nRunning) update->Ended(0, "");
      rows.push_back(update.get());
      updates.push_back(std::move(update));
    }
    const std::unique_ptr<std::FILE, TFileCloser> file(std::tmpfile());
    ASSERT_NE(file, nullptr);
    MakeStationView(TViewKind::kLive, file.get())->Refresh(rows, rows);
    const std::vector<std::string> lines = Drawn(file.get());
    const std::string label = std::to_string(c.nFinished) + "+" + std::to_string(c.nRunning);

    EXPECT_LE(lines.size(), 23u) << label;
    std::size_t shown = 0;
    for (const TStationUpdate* row : rows) shown += Shows(lines, row->sPort) ? 1 : 0;
    EXPECT_EQ(shown, rows.size() - c.nHidden) << label;
    const bool bSaysHidden =
        !lines.empty() &&
        lines.back().find(std::to_string(c.nHidden) + " more ports not shown") != std::string::npos;
    EXPECT_EQ(bSaysHidden, c.nHidden > 0) << label;
    if (c.nHidden == 0) continue;
    for (int i = 0; i < std::min(c.nRunning, 20); ++i) {
      EXPECT_TRUE(Shows(lines, rows[static_cast<std::size_t>(i)]->sPort))
          << label << " running " << i;
    }
    if (c.nRunning < 20) {
      EXPECT_TRUE(Shows(lines, rows.back()->sPort)) << label << " latest";
    }
  }
}

// The child's objects go out as they came, in their members' order, with the port (where the
// object names it already, in its place) and the USB serial number; what the station says itself
// begins with its "type" too, and stays valid JSON whatever bytes a port's name holds.
TEST(StationJsonView, TagsTheChildsObjectsWithTheirPort) {
  using TJson = nlohmann::ordered_json;
  TStationUpdate update;
  update.sPort = "/dev/ttyUSB0";
  update.sSerial = "A10K7Q2X";
  const std::unique_ptr<std::FILE, TFileCloser> file(std::tmpfile());
  ASSERT_NE(file, nullptr);
  const std::unique_ptr<TStationView> view = MakeStationView(TViewKind::kJson, file.get());
  view->Object(update,
               TJson::parse(R"({"type":"start","time":"t","attempt":1,"port":"p","report":"r"})"));
  view->Object(
      update,
      TJson::parse(
          R"({"type":"notification","time":"t","code":1,"value":5,"report":null,"remaining_ms":null})"));
  update.sPort = "/dev/tty\xff";
  update.Ended(137, "");
  view->Ended(update);
  view->Summary({&update}, 1);

  const std::vector<std::string> lines = Drawn(file.get());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0],
            R"({"type":"start","time":"t","attempt":1,"port":"/dev/ttyUSB0","report":"r",)"
            R"("serial":"A10K7Q2X"})");
  EXPECT_EQ(lines[1], R"({"type":"notification","time":"t","code":1,"value":5,"report":null,)"
                      R"("remaining_ms":null,"port":"/dev/ttyUSB0","serial":"A10K7Q2X"})");
  const TJson ended = TJson::parse(lines[2], nullptr, false);
  ASSERT_TRUE(ended.is_object()) << lines[2];
  EXPECT_EQ(ended.begin().key(), "type");
  EXPECT_EQ(ended["type"], "outcome");
  EXPECT_EQ(ended["port"], "/dev/tty\xef\xbf\xbd");
  EXPECT_EQ(ended["exit_status"], 137);
  const TJson summary = TJson::parse(lines[3], nullptr, false);
  ASSERT_TRUE(summary.is_object()) << lines[3];
  EXPECT_EQ(summary.begin().key(), "type");
  EXPECT_EQ(summary["type"], "summary");
  EXPECT_EQ(summary["failed"], 1);
  ASSERT_EQ(summary["updates"].size(), 1u);
  EXPECT_EQ(summary["updates"][0]["result"], "failed");
}

// Under a job the operator sees which one runs: in the live view's head, and first in the summary
// of every view; without a job no view names one.
TEST(StationViews, NameTheJob) {
  TStationUpdate update;
  update.sPort = "/dev/ttyUSB0";
  update.Ended(0, "");
  for (const std::optional<std::string>& job :
       {std::optional<std::string>("Line 3: Travik 1.07"), std::optional<std::string>()}) {
    for (const TViewKind kind : {TViewKind::kLive, TViewKind::kPlain, TViewKind::kJson}) {
      const std::unique_ptr<std::FILE, TFileCloser> file(std::tmpfile());
      ASSERT_NE(file, nullptr);
      const std::unique_ptr<TStationView> view = MakeStationView(kind, file.get(), job);
      view->Refresh({&update}, {&update});
      const std::size_t before = Drawn(file.get()).size();
      std::fseek(file.get(), 0, SEEK_END);
      view->Summary({&update}, 1);
      const std::vector<std::string> lines = Drawn(file.get());
      const std::string label = std::to_string(static_cast<int>(kind)) + (job ? " job" : "");
      ASSERT_GT(lines.size(), before) << label;
      if (kind == TViewKind::kLive) {
        ASSERT_GE(before, 1u) << label;
        EXPECT_EQ(lines[0].find("job \"Line 3: Travik 1.07\"") != std::string::npos,
                  job.has_value())
            << label << ": " << lines[0];
      }
      if (kind == TViewKind::kJson) {
        const nlohmann::json summary = nlohmann::json::parse(lines.back(), nullptr, false);
        ASSERT_TRUE(summary.is_object()) << lines.back();
        EXPECT_EQ(summary["job"], job ? nlohmann::json(*job) : nlohmann::json()) << label;
        continue;
      }
      // The table's header, after what was drawn; under a job the line before it names the job.
      const auto header = std::find_if(
          lines.begin() + static_cast<long>(before), lines.end(), [](const std::string& line) {
            return line.rfind("PORT ", 0) == 0 || line.find("\nPORT ") != std::string::npos;
          });
      ASSERT_NE(header, lines.end()) << label;
      const bool named = header != lines.begin() && *(header - 1) == "Job: Line 3: Travik 1.07";
      EXPECT_EQ(named, job.has_value()) << label;
    }
  }
}

}  // namespace
