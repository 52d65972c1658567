#include "stationcli/uStation.h"

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "station/uStationForward.h"
#include "terminal/uInterrupts.h"

namespace {

// The pace of the live view's clock when no update tells anything.
constexpr auto kTick = std::chrono::milliseconds(500);
constexpr int kExitFailed = 1;
// Windows ends the process about 5 s after the console's close event, whatever its handler does;
// the handler holds it this long at most, for the children to end their updates and the summary to
// be written. Each child is cancelled by the close event as well, as they share the console.
constexpr auto kCloseGrace = std::chrono::milliseconds(4500);

}  // namespace

int RunStation(const TStationSetup& setup, TStationView& view) {
  TStationEngine engine(setup);
  QEventLoop loop;
  std::unique_ptr<TStationForward> forward;
  if (!setup.sForward.empty() && !setup.sRecordPath.empty()) {
    forward =
        std::make_unique<TStationForward>(setup.sForward, setup.sRecordPath, "travik-station");
  }
  const bool watching = setup.options.mode == TStationMode::kWatch;
  bool bStopping = false;

  const auto refresh = [&] { view.Refresh(engine.Rows(), engine.Updates()); };
  // The station's state, when it changed: waiting for loggers, cancelling, stopped.
  std::string told;
  const auto tell = [&] {
    std::string text;
    if (bStopping) {
      text = engine.RunningCount() == 0
                 ? "stopped"
                 : "cancelling " + std::to_string(engine.RunningCount()) + " updates";
    } else if (watching) {
      text = "waiting for loggers, Ctrl-C ends";
    }
    // Lines that wait for the plant database are said beside the station's state.
    if (const std::string waiting = forward ? ForwardWaitingText(forward->State()) : "";
        !waiting.empty()) {
      text += (text.empty() ? "" : "; ") + waiting;
    }
    if (text == told) return;
    told = text;
    view.Note(text);
  };

  QObject::connect(&engine, &TStationEngine::Object, &loop,
                   [&](const TStationUpdate* update, const TJson& object) {
                     view.Object(*update, object);
                     refresh();
                   });
  QObject::connect(&engine, &TStationEngine::Ended, &loop, [&](const TStationUpdate* update) {
    if (forward) forward->Wake();
    view.Ended(*update);
    tell();
    refresh();
  });
  QObject::connect(&engine, &TStationEngine::RecordFailed, &loop,
                   [](const TStationUpdate*, const std::string& reason) {
                     std::fprintf(stderr, "travik-station: the update record was not written: %s\n",
                                  reason.c_str());
                     std::fflush(stderr);
                   });
  QObject::connect(&engine, &TStationEngine::Idle, &loop, &QEventLoop::quit);
  if (forward) {
    QObject::connect(forward.get(), &TStationForward::StateChanged, &loop, [&] {
      tell();
      refresh();
    });
  }
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, refresh);
  tick.start(kTick);

  // Each interrupt is passed on to every running update; they end with "Process cancelled!".
  const auto cancelAll = [&] {
    bStopping = true;
    engine.CancelAll();
    tell();
    refresh();
  };
  const TInterrupts interrupts(
      [&] { QMetaObject::invokeMethod(&loop, cancelAll, Qt::QueuedConnection); }, kCloseGrace);

  if (watching) {
    engine.StartWatch();
  } else {
    for (const auto& port : setup.ports) engine.Start(port);
  }
  tell();
  refresh();
  loop.exec();

  const std::vector<const TStationUpdate*> all = engine.Updates();
  const bool failed = std::any_of(all.begin(), all.end(), [](auto* u) { return !u->Passed(); });
  const int status = failed ? kExitFailed : 0;
  // The last try for the lines the database has not taken; what is left stays in the file.
  const TForwardState left = forward ? forward->Finish() : TForwardState{};
  view.Refresh(engine.Rows(), all);
  view.Summary(all, status);
  if (const std::string text = ForwardLeftText(left); !text.empty()) {
    std::fprintf(stderr, "travik-station: %s\n", text.c_str());
    std::fflush(stderr);
  }
  return status;
}
