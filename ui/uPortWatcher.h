// Tells when serial ports come or go. On Windows: the WM_DEVICECHANGE broadcast of a port's arrival
// or removal that reaches the main window, caught by a native event filter. Elsewhere: watches the
// device folder (/dev) and reports a change of its tty* entries. What the change means for the port
// list is the caller's business.
#pragma once

#include <QObject>
#include <QString>

#ifdef _WIN32
#include <memory>
#else
#include <QFileSystemWatcher>
#include <QStringList>
#endif

class TPortWatcher final : public QObject {
  Q_OBJECT

 public:
  // `parent` is the main window (on Windows the window whose broadcasts count); `sDevDir` is the
  // device folder watched elsewhere.
  TPortWatcher(const QString& sDevDir, QObject* parent);
  ~TPortWatcher() override;

 signals:
  // A port arrived or went away (a tty* node was created or removed in the device folder).
  void TtyNodesChanged();

 private:
#ifdef _WIN32
  class TDeviceChangeFilter;
  std::unique_ptr<TDeviceChangeFilter> FFilter;
#else
  void OnDirectoryChanged();
  QStringList TtyNodes() const;

  QString FDevDir;
  QFileSystemWatcher FWatcher;
  QStringList FNodes;
#endif
};
