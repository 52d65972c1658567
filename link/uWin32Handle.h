// Windows: a handle of a kernel object (a file, a device, the console), closed when it goes out of
// scope. INVALID_HANDLE_VALUE, what CreateFileW gives when it fails, is no handle and is not
// closed.
#pragma once

#ifdef _WIN32

#include <windows.h>

class TWin32Handle {
 public:
  explicit TWin32Handle(HANDLE handle) : FHandle(handle) {}
  ~TWin32Handle() {
    if (Valid()) CloseHandle(FHandle);
  }
  TWin32Handle(const TWin32Handle&) = delete;
  TWin32Handle& operator=(const TWin32Handle&) = delete;

  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return FHandle; }

 private:
  HANDLE FHandle;
};

#endif
