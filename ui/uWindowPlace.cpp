#include "ui/uWindowPlace.h"

QMargins FrameMargins(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

void SetOuterGeometry(QWidget& window, const QRect& outer) {
  window.setGeometry(outer - FrameMargins(window));
}
