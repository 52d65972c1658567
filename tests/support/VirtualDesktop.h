// A virtual X server with a window manager, for looking at the windows as the operator sees them:
// frames and title bars, and the window manager's own placing, stacking and minimising. Xvfb
// chooses a free display number itself (-displayfd), so that runs side by side never collide;
// openbox manages the windows. DISPLAY names it while it lives.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

class TVirtualDesktop {
 public:
  // Starts both and waits until the window manager has taken the screen; ends the program with a
  // message when either cannot be started.
  TVirtualDesktop();
  ~TVirtualDesktop();
  TVirtualDesktop(const TVirtualDesktop&) = delete;
  TVirtualDesktop& operator=(const TVirtualDesktop&) = delete;

 private:
  // Starts both; empty when done, else what failed.
  std::string Start();
  void Stop();

  TTempDir FDir;
  std::unique_ptr<TChildProcess> FServer;
  std::unique_ptr<TChildProcess> FWindowManager;
};

// The value of an X property of the window as the tool xprop prints it ("NAME(TYPE) = ..."), for
// what Qt does not tell: the window manager's view of the window.
QString XProperty(const QWidget& window, const char* property);

// Types keys through the X server's test extension, as the operator's keyboard would: the window
// manager sees them (xdotool syntax, for example "alt+F4").
void PressKeys(const char* keys);
