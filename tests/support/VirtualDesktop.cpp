/*
 * Runs an Xvfb server and an openbox as child processes and lets X tools work on that display. The
 * constructor pairs Start with Stop until an attempt reports no error. Start needs the server's
 * display number before it can launch the window manager, and puts it into this process's DISPLAY,
 * which the tools run through QProcess inherit.
 */
#include "tests/support/VirtualDesktop.h"

#include <QProcess>
#include <QtGlobal>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
using std::chrono::seconds;
// Bounds each wait by itself: one attempt may spend 30 s on the server and another 30 s on the
// window manager.
constexpr seconds kStartTimeout{30};
// A start that fails (another server taking the same display at the same moment) is tried again.
constexpr int kStartAttempts = 3;
constexpr int kToolTimeoutMs = 20000;

// Runs an X tool to its end; its standard output.
std::string RunTool(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  // The file names are the same for every run, so runs sharing a folder must not overlap.
  const std::filesystem::path out = dir / "tool.out";
  TChildProcess::TLaunch launch;
  launch.argv = argv;
  launch.stdoutPath = out;
  launch.stderrPath = dir / "tool.err";
  TChildProcess tool(launch);
  // Any result but 0 gives empty text, in which Start finds no "window id", so its polling goes
  // on.
  if (tool.Wait(seconds(10)) != 0) return {};
  return ReadFileText(out);
}
}  // namespace

TVirtualDesktop::TVirtualDesktop() {
  std::string why;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    why = Start();
    if (why.empty()) return;
    // Needed after the last attempt too: std::exit below does not run this object's destructor.
    Stop();
  }
  std::fprintf(stderr, "virtual desktop: %s\n", why.c_str());
  std::exit(1);
}

std::string TVirtualDesktop::Start() {
  const std::filesystem::path display = FDir.Path() / "display";
  const std::filesystem::path serverLog = FDir.Path() / "xvfb.log";
  // -displayfd 1: the server picks a free display and writes its number to standard output.
  TChildProcess::TLaunch server;
  server.argv = {"/usr/bin/Xvfb", "-displayfd", "1",  "-screen", "0",
                 "1024x768x24",   "-nolisten",  "tcp"};
  server.stdoutPath = display;
  server.stderrPath = serverLog;
  FServer = std::make_unique<TChildProcess>(server);
  // Waits for the newline, not just for some text, since a number could be read half written; the
  // erase below also relies on it. "99\n" becomes ":99".
  if (!WaitFor([&] { return ReadFileText(display).find('\n') != std::string::npos; },
               kStartTimeout)) {
    return "Xvfb did not start\n" + ReadFileText(serverLog);
  }
  std::string number = ReadFileText(display);
  number.erase(number.find('\n'));
  const std::string name = ":" + number;
  setenv("DISPLAY", name.c_str(), 1);

  const std::filesystem::path wmLog = FDir.Path() / "openbox.log";
  TChildProcess::TLaunch windowManager;
  windowManager.argv = {"/usr/bin/openbox", "--sm-disable"};
  windowManager.env = {"DISPLAY=" + name};
  windowManager.stdoutPath = wmLog;
  windowManager.stderrPath = wmLog;
  FWindowManager = std::make_unique<TChildProcess>(windowManager);
  // The window manager announces itself on the root window once it manages the screen.
  if (!WaitFor(
          [&] {
            // A window manager that has died ends the wait at once; the second Running check then
            // turns that into a failure.
            return !FWindowManager->Running() ||
                   RunTool({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, FDir.Path())
                           .find("window id") != std::string::npos;
          },
          kStartTimeout) ||
      !FWindowManager->Running()) {
    return "openbox did not take the screen " + name + "\n" + ReadFileText(wmLog) +
           ReadFileText(serverLog);
  }
  return {};
}

void TVirtualDesktop::Stop() {
  // The window manager goes first, while its display still exists.
  FWindowManager.reset();
  if (FServer) {
    FServer->Signal(SIGTERM);
    FServer->Wait(kStartTimeout);
    FServer.reset();
  }
}

TVirtualDesktop::~TVirtualDesktop() {
  Stop();
}

QString XProperty(const QWidget& window, const char* property) {
  QProcess xprop;
  xprop.start(
      QStringLiteral("/usr/bin/xprop"),
      {QStringLiteral("-id"), QString::number(window.winId()), QString::fromLatin1(property)});
  // Also false when xprop could not be started; the result is then a null string.
  if (!xprop.waitForFinished(kToolTimeoutMs)) return {};
  return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}

void PressKeys(const char* keys) {
  // Blocks until xdotool ends; the windows may still have the key events to handle.
  QProcess::execute(QStringLiteral("/usr/bin/xdotool"),
                    {QStringLiteral("key"), QString::fromLatin1(keys)});
}
