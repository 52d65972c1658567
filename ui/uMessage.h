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
  explicit TfrmMessage(QWidget* parent = nullptr);
  ~TfrmMessage() override;

  // Shows sMsg (CR LF or LF start a new line) in a window 10 pixels inside the left, right and
  // bottom edges of the rectangle (x, y, w, h); returns when the operator closed it.
  void showMsg(const QString& sMsg, int x, int y, int w, int h);
  // The text shown.
  QString Text() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Button1Click();
  // Places the window against the rectangle of the last showMsg, with the frame as now known.
  void Place();

  QRect FOver;

  std::unique_ptr<Ui::frmMessage> ui;
};
