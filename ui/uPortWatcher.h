// Tells when serial device nodes come or go: watches the device folder (/dev) and reports a change
// of its tty* entries. What the change means for the port list is the caller's business.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>

class TPortWatcher final : public QObject {
  Q_OBJECT

 public:
  TPortWatcher(const QString& sDevDir, QObject* parent);

 signals:
  // A tty* node was created or removed in the device folder.
  void TtyNodesChanged();

 private:
  void OnDirectoryChanged();
  QStringList TtyNodes() const;

  QString FDevDir;
  QFileSystemWatcher FWatcher;
  QStringList FNodes;
};
