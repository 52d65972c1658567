// The Report window: the time-stamped lines of the running update, docked below the main window.
// Visible in internal mode only; lines are collected in every mode.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

namespace Ui {
class frmProtocol;
}

class TfrmProtocol final : public QWidget {
  Q_OBJECT

 public:
  // FormCreate: places the window below `mainWindow`, as wide as it, and shows it when iFileMode
  // is above 0.
  explicit TfrmProtocol(const QWidget& mainWindow);
  ~TfrmProtocol() override;

  // Removes all lines.
  void Clear();
  // Appends "hh-nn-ss -> sLine" and scrolls to it.
  void Add(const std::string& sLine);
  // The lines as shown, joined by line feeds.
  QString Text() const;
  // Moves the window to the main window's lower edge, unless it is there already.
  void DockBelow(const QWidget& mainWindow);

 private:
  std::unique_ptr<Ui::frmProtocol> ui;
};
