// Placing top-level windows by their outer bounds (frame included), as the operator sees them.
#pragma once

#include <QRect>
#include <QWidget>

// The window's frame on each side. The window system tells it for sure only once the window is on
// the screen. Before its first showing, the window manager is asked for the frame it will give the
// window (on X11: _NET_REQUEST_FRAME_EXTENTS); where it does not answer, the frame of `reference`,
// a window already on the screen (the main window), stands in for it. So the first showing is
// placed right already.
QMargins FrameMargins(QWidget& window, const QWidget* reference = nullptr);

// Gives the window the outer bounds `outer`, with its frame as FrameMargins tells it.
void SetOuterGeometry(QWidget& window, const QRect& outer, const QWidget* reference = nullptr);

// True once the window system has told the window's frame (the window has been on the screen).
bool FrameKnown(const QWidget& window);

// Makes the shown window `window` belong to `owner` in the window system: minimised and restored
// with it and without a task-bar entry of its own. Qt does so itself for an owned window on Windows
// and for dialogs on X11; for another window on X11 it is said here (WM_TRANSIENT_FOR and
// _NET_WM_STATE_SKIP_TASKBAR).
void BelongTo(QWidget& window, QWidget& owner);
