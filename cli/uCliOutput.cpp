#include "cli/uCliOutput.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <algorithm>
#include <array>

#include "link/uNotificationSink.h"

namespace {

constexpr int kBarWidth = 30;
constexpr const char* kEraseLine = "\r\033[K";
constexpr char kBell = '\a';

QString Now() {
  const QDateTime now = QDateTime::currentDateTime();
  return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonValue OptionalText(const std::optional<std::string>& text) {
  return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue();
}

}  // namespace

std::string ProgressBarText(const TProgressEstimate& estimate) {
  const int percent = std::clamp(estimate.iPercent, 0, 100);
  const int filled = percent * kBarWidth / 100;
  std::string text = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
  std::array<char, 64> number{};
  std::snprintf(number.data(), number.size(), "%3d%%", percent);
  text += number.data();
  text += "  " + FormatDuration(estimate.iElapsedMs) + " elapsed";
  if (estimate.iRemainingMs) text += ", " + FormatDuration(*estimate.iRemainingMs) + " left";
  if (estimate.dPayloadBytesPerSec) {
    std::snprintf(number.data(), number.size(), "  %.0f B/s", *estimate.dPayloadBytesPerSec);
    text += number.data();
  }
  return text;
}

TCliOutput::TCliOutput(std::FILE* out, std::FILE* err, bool bJson, bool bTerminal)
    : FOut(out), FErr(err), FbJson(bJson), FbTerminal(bTerminal) {}

void TCliOutput::Started(int iAttempt, const std::string& sPort) {
  FBar.reset();
  const std::string text = StartText(sPort);
  if (!FbJson) {
    Report(text);
    return;
  }
  QJsonObject object{{"type", "start"},
                     {"time", Now()},
                     {"attempt", iAttempt},
                     {"port", QString::fromStdString(sPort)},
                     {"report", QString::fromStdString(text)}};
  WriteJson(object);
}

void TCliOutput::Notified(int code, int value, const TReaction& reaction,
                          const std::optional<TProgressEstimate>& estimate,
                          const std::optional<TRecordImage>& image) {
  if (reaction.iProgress >= 0) {
    TProgressEstimate bar = estimate.value_or(FBar.value_or(TProgressEstimate{}));
    bar.iPercent = reaction.iProgress;
    if (code == Notify::kDone) bar.iRemainingMs.reset();
    FBar = bar;
  }
  if (FbJson) {
    QJsonObject object{{"type", "notification"},
                       {"time", Now()},
                       {"code", code},
                       {"value", value},
                       {"report", OptionalText(reaction.sReport)}};
    if (estimate) {
      object.insert("percent", estimate->iPercent);
      object.insert("elapsed_ms", qint64(estimate->iElapsedMs));
      object.insert("remaining_ms", estimate->iRemainingMs
                                        ? QJsonValue(qint64(*estimate->iRemainingMs))
                                        : QJsonValue());
      object.insert("payload_bytes_per_s", estimate->dPayloadBytesPerSec
                                               ? QJsonValue(*estimate->dPayloadBytesPerSec)
                                               : QJsonValue());
    }
    if (image) {
      object.insert("image", QJsonObject{{"name", QString::fromStdString(image->sName)},
                                         {"version", QString::fromStdString(image->sVersion)},
                                         {"date", QString::fromStdString(image->sDate)},
                                         {"file", OptionalText(image->sFile)}});
    }
    WriteJson(object);
  } else if (reaction.sReport) {
    Report(*reaction.sReport);
  }
  if (reaction.bBeep && FbTerminal) {
    std::fputc(kBell, FErr);
    std::fflush(FErr);
  }
  DrawBar();
}

void TCliOutput::Finished(const TOutcome& outcome) {
  if (FbBarDrawn) {
    // The bar's last state stays on the screen.
    std::fputc('\n', FErr);
    FbBarDrawn = false;
  }
  FBar.reset();
  if (FbJson) {
    QJsonObject object{
        {"type", "outcome"},
        {"time", Now()},
        {"final_code", outcome.iFinalCode},
        {"error_code", outcome.iErrorCode ? QJsonValue(*outcome.iErrorCode) : QJsonValue()},
        {"info", QString::fromStdString(outcome.sInfo)},
        {"cause", OptionalText(outcome.sCause)},
        {"exit_status", outcome.iExitStatus}};
    WriteJson(object);
  }
  if (outcome.sCause) std::fprintf(FErr, "%s\n", outcome.sCause->c_str());
  std::fprintf(FErr, "%s\n", outcome.sInfo.c_str());
  std::fflush(FErr);
}

void TCliOutput::Report(const std::string& text) {
  EraseBar();
  std::fprintf(FOut, "%s\n", ReportLine(text).c_str());
  std::fflush(FOut);
}

void TCliOutput::WriteJson(const QJsonObject& object) {
  EraseBar();
  const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
  std::fprintf(FOut, "%s\n", line.constData());
  std::fflush(FOut);
}

void TCliOutput::EraseBar() {
  if (!FbBarDrawn) return;
  std::fputs(kEraseLine, FErr);
  FbBarDrawn = false;
}

void TCliOutput::DrawBar() {
  if (!FbTerminal || !FBar) return;
  std::fputs(kEraseLine, FErr);
  std::fputs(ProgressBarText(*FBar).c_str(), FErr);
  std::fflush(FErr);
  FbBarDrawn = true;
}
