// The Information window: the outcome of an update, shown modally over the lower part of the main
// window until the operator presses "OK".
#pragma once

#include <QDialog>
#include <QRect>
#include <QString>
#include <memory>

namespace Ui {
class frmMessage;
}

class TfrmMessage final : public QDialog {
  Q_OBJECT

 public:
  // `parent` is the main window: the window belongs to it and takes its frame as the first guess
  // of its own.
  explicit TfrmMessage(QWidget* parent = nullptr);
  ~TfrmMessage() override;

  // Shows sMsg (CR LF or LF start a new line) in a window 10 pixels inside the left, right and
  // bottom edges of the rectangle (x, y, w, h); returns when the operator closed it. The client
  // area keeps its designed height when the text fits; a longer text wraps and the window grows
  // upwards until the whole text is seen.
  void showMsg(const QString& sMsg, int x, int y, int w, int h);
  // The text shown.
  QString Text() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void Button1Click();
  // Places the window against the rectangle of the last showMsg, with the frame as now known.
  void Place();
  // The client height that shows the whole text at the given client width.
  int ClientHeightFor(int clientWidth) const;

  QRect FOver;
  int FiDesignedClientHeight;
  // Placed with a frame guessed from the main window; placed again once the window manager tells
  // the real one.
  bool FbFrameGuessed = false;

  std::unique_ptr<Ui::frmMessage> ui;
};
