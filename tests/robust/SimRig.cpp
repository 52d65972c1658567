/*
 * Runs update jobs against a simulated logger on a simulated clock. Each RunJob takes a fresh port
 * and sink, while logger_ and nowUs_ carry over, so a second job meets the logger as the first
 * left it. The accessors report on the latest job.
 */
#include "tests/robust/SimRig.h"

#include "firmware/uFW_Travik_V1_06_PF16_PR18_BL3_0.h"
#include "update/uTravikCommThread.h"

namespace {

constexpr std::int64_t kUsPerMs = 1000;
// Colon, 2 count, 4 address, 2 type, 128 data and 2 checksum digits: 139.
constexpr std::size_t kDataLineChars = 139;

}  // namespace

SimRig::SimRig(TSimSettings settings) : logger_(std::make_unique<TSimLogger>(settings)) {}

std::pair<int, int> SimRig::RunJob() {
  port_ = ScriptedPort();
  sink_ = std::make_unique<RecordingSink>();
  port_.SetResponder([logger = logger_.get(), now = nowUs_](const ScriptedPort::Bytes& written) {
    ScriptedPort::Bytes answer;
    for (const TSimEvent& event : logger->Feed(written, *now)) {
      if (event.eKind == TSimEvent::TKind::kAnswer) {
        answer.insert(answer.end(), event.bytes.begin(), event.bytes.end());
      }
    }
    *now += kUsPerMs;
    return answer;
  });
  TWorkerEnv env;
  env.openPort = port_.Opener();
  // Sleeping only advances the clock: 50 ms add 50000 us.
  env.sleep = [now = nowUs_](int ms) { *now += ms * kUsPerMs; };
  TTravikCommThread worker(*sink_, 0, "sim", env);
  return worker.Execute();
}

std::vector<RecordingSink::Notification> SimRig::Notifications() const {
  return sink_ ? sink_->Notifications() : std::vector<RecordingSink::Notification>{};
}

std::vector<ScriptedPort::Bytes> SimRig::Writes() const {
  return port_.Writes();
}

std::vector<std::string> SimRig::DataLinesWritten() const {
  std::vector<std::string> lines;
  for (const auto& bytes : port_.Writes()) {
    std::string line(bytes.begin(), bytes.end());
    if (IsDataLine(line)) lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<std::string> EmbeddedDataLines() {
  // Leaves out the last embedded line, the end record.
  return {EmbeddedImageLines, EmbeddedImageLines + kEmbeddedImageLineCount - 1};
}

bool IsDataLine(const std::string& line) {
  // The size test comes first, so substr cannot throw on a short line.
  return line.size() == kDataLineChars && line.starts_with(":40") && line.substr(7, 2) == "00";
}

bool IsVectorTableLine(const std::string& line) {
  return IsDataLine(line) && line.substr(3, 4) == "03DF";
}
