#include "ui/uSettings.h"

#include <QSettings>
#include <QVariant>

#ifndef TRAVIK_INTERN_ACCESS_VALUE
#error "TRAVIK_INTERN_ACCESS_VALUE must be set by the build"
#endif

int InternAccessValue() {
  return TRAVIK_INTERN_ACCESS_VALUE;
}

bool IsInternalMode() {
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                           kSettingsApplication);
  const QVariant value = settings.value(kSettingsInternKey);
  if (!value.isValid()) return false;
  // The Windows registry keeps a DWORD; the Linux settings file keeps text, which must be a whole
  // 32-bit number. Anything else (a list, a fraction, words) never switches the internal mode on.
  bool ok = false;
  int number = 0;
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      number = value.toInt(&ok);
      break;
    case QMetaType::QString:
      number = value.toString().toInt(&ok, 10);
      break;
    default:
      return false;
  }
  return ok && number == InternAccessValue();
}
