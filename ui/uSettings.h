// The per-user setting that switches the internal mode on.
#pragma once

// Organisation and application of the per-user settings, and the key of the internal mode.
inline constexpr const char* kSettingsOrganisation = "Belvanta";
inline constexpr const char* kSettingsApplication = "Orv";
inline constexpr const char* kSettingsInternKey = "intern";

// True only when the setting "intern" holds the access value (a build setting, default 7719) as a
// 32-bit integer: on Windows a REG_DWORD under HKEY_CURRENT_USER\Software\Belvanta\Orv, elsewhere
// a whole number in the user's settings file. A missing value, or one of another type, means
// operator mode.
bool IsInternalMode();
// The access value this program was built with.
int InternAccessValue();
