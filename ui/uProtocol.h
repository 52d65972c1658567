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
  // is above 0. The window belongs to the main window: it is minimised and restored with it and
  // has no task-bar entry of its own.
  explicit TfrmProtocol(QWidget& mainWindow);
  ~TfrmProtocol() override;

  // Removes all lines.
  void Clear();
  // Appends "hh-nn-ss -> sLine" and scrolls to it.
  void Add(const std::string& sLine);
  // The lines as shown, joined by line feeds.
  QString Text() const;
  // Moves the window to the main window's lower edge, as wide as the main window, unless it is
  // there already.
  void DockBelow(const QWidget& mainWindow);

 protected:
  // The window has no close box and cannot be closed (not by the window manager's keys either):
  // it lives as long as the program.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<Ui::frmProtocol> ui;
};
