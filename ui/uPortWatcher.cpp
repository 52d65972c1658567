/*
 * Keeps the last list of tty* entries, sorted by name, and emits TtyNodesChanged only when a fresh
 * reading of the folder differs from it.
 */
#include "ui/uPortWatcher.h"

#include <QDir>

TPortWatcher::TPortWatcher(const QString& sDevDir, QObject* parent)
    : QObject(parent), FDevDir(sDevDir), FWatcher(this), FNodes(TtyNodes()) {
  FWatcher.addPath(FDevDir);
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this,
          &TPortWatcher::OnDirectoryChanged);
}

QStringList TPortWatcher::TtyNodes() const {
  // QDir::System is what lets device nodes into the list.
  return QDir(FDevDir).entryList(
      {QStringLiteral("tty*")},
      QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

void TPortWatcher::OnDirectoryChanged() {
  QStringList nodes = TtyNodes();
  // Changes to other entries in the folder also arrive here and end at this line.
  if (nodes == FNodes) return;
  FNodes = std::move(nodes);
  emit TtyNodesChanged();
}

TPortWatcher::~TPortWatcher() = default;
