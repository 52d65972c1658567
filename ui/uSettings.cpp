#include "ui/uSettings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QSettings>
#include <QVariant>
#endif

#ifndef TRAVIK_INTERN_ACCESS_VALUE
#error "TRAVIK_INTERN_ACCESS_VALUE must be set by the build"
#endif

int InternAccessValue() {
  return TRAVIK_INTERN_ACCESS_VALUE;
}

#ifdef _WIN32

// HKEY_CURRENT_USER\Software\Belvanta\Orv, value "intern": only a REG_DWORD counts. A text such as
// "7719", or a value of any other type, never switches the internal mode on.
bool IsInternalMode() {
  DWORD value = 0;
  DWORD bytes = sizeof(value);
  const LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Belvanta\\Orv", L"intern",
                                 RRF_RT_REG_DWORD, nullptr, &value, &bytes);
  return r == ERROR_SUCCESS && static_cast<int>(value) == InternAccessValue();
}

#else

bool IsInternalMode() {
  const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganisation,
                           kSettingsApplication);
  const QVariant value = settings.value(kSettingsInternKey);
  if (!value.isValid()) return false;
  // The settings file keeps text, which must be a whole 32-bit number. Anything else (a list, a
  // fraction, words) never switches the internal mode on.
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

#endif
