#include <windows.h>

#include <dbt.h>

#include <cwctype>
#include <string>
#include <string_view>
#include <vector>

#include "link/uWin32Text.h"
#include "ui/uPortList.h"

namespace {

constexpr const wchar_t* kSerialCommKey = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
// Device names of the virtual COM ports (USB serial adapters) begin with this, in any case.
constexpr std::wstring_view kVirtualPortPrefix = L"\\device\\vcp";
// Longest value name the registry allows, with its terminating null.
constexpr DWORD kMaxValueNameChars = 16384;

bool IsVirtualPortDevice(const std::wstring& name) {
  if (name.size() < kVirtualPortPrefix.size()) return false;
  for (std::size_t i = 0; i < kVirtualPortPrefix.size(); ++i) {
    if (std::towlower(name[i]) != kVirtualPortPrefix[i]) return false;
  }
  return true;
}

// An open registry key, closed when it goes.
class TRegKey {
 public:
  TRegKey(HKEY root, const wchar_t* path, REGSAM access) {
    if (RegOpenKeyExW(root, path, 0, access, &FKey) != ERROR_SUCCESS) FKey = nullptr;
  }
  ~TRegKey() {
    if (FKey) RegCloseKey(FKey);
  }
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

// The names of all values of `key`, in enumeration order.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  std::wstring name(kMaxValueNameChars, L'\0');
  for (DWORD index = 0;; ++index) {
    DWORD length = kMaxValueNameChars;
    const LSTATUS r =
        RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), length);
  }
  return names;
}

// The data of the text value `name`; nothing when it is missing or no text.
bool ReadText(HKEY key, const std::wstring& name, std::wstring& text) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &bytes) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  data.resize(bytes / sizeof(wchar_t));
  // The stored text may or may not carry its terminating null.
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  text = std::move(data);
  return true;
}

}  // namespace

void GetSerialPorts(std::vector<std::string>& list, const std::string&) {
  list.clear();
  // Query values only; the key is never created.
  const TRegKey key(HKEY_LOCAL_MACHINE, kSerialCommKey, KEY_QUERY_VALUE);
  if (!key.Get()) return;
  for (const std::wstring& name : ValueNames(key.Get())) {
    std::wstring port;
    if (IsVirtualPortDevice(name) && ReadText(key.Get(), name, port)) {
      list.push_back(Narrow(port));
    }
  }
}

bool IsPortDeviceChange(const tagMSG& message) {
  if (message.message != WM_DEVICECHANGE) return false;
  if (message.wParam != DBT_DEVICEARRIVAL && message.wParam != DBT_DEVICEREMOVECOMPLETE) {
    return false;
  }
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(message.lParam);
  return header != nullptr && header->dbch_devicetype == DBT_DEVTYP_PORT;
}
