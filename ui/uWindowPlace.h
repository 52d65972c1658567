// Placing top-level windows by their outer bounds (frame included), as the operator sees them.
#pragma once

#include <QRect>
#include <QWidget>

// The window's frame on each side, as far as the window system has told it (nothing before the
// window was first shown).
QMargins FrameMargins(const QWidget& window);

// Gives the window the outer bounds `outer`.
void SetOuterGeometry(QWidget& window, const QRect& outer);
