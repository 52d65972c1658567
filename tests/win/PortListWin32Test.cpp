// Which WM_DEVICECHANGE broadcasts refresh the port list: the arrival and the removal of a port,
// nothing else.
#include <windows.h>

#include <dbt.h>
#include <gtest/gtest.h>

#include "ui/uPortList.h"

namespace {

struct TCase {
  const char* name;
  UINT message;
  WPARAM event;
  DWORD deviceType;  // 0: no broadcast header at all
  bool refresh;
};

TEST(PortDeviceChange, OnlyPortArrivalAndRemoval) {
  // The last row is a full port arrival sent as WM_USER, so only the check of the message number
  // can make its result false.
  const TCase cases[] = {
      {"port arrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, true},
      {"port removal", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_PORT, true},
      {"volume arrival", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, false},
      {"interface removal", WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE,
       false},
      {"port removal pending", WM_DEVICECHANGE, DBT_DEVICEREMOVEPENDING, DBT_DEVTYP_PORT, false},
      {"query remove", WM_DEVICECHANGE, DBT_DEVICEQUERYREMOVE, DBT_DEVTYP_PORT, false},
      {"nodes changed, no header", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, false},
      {"arrival without header", WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0, false},
      {"another message", WM_USER, DBT_DEVICEARRIVAL, DBT_DEVTYP_PORT, false},
  };
  for (const TCase& c : cases) {
    DEV_BROADCAST_HDR header{};
    // Just the common header exists here, without the port name that follows it in a
    // DEV_BROADCAST_PORT, so the function under test has to decide from these fields alone.
    header.dbch_size = sizeof(header);
    header.dbch_devicetype = c.deviceType;
    MSG msg{};
    msg.message = c.message;
    msg.wParam = c.event;
    // In the row "arrival without header" the event matches but lParam is 0, so reading the device
    // type before testing the pointer would crash the test.
    msg.lParam = c.deviceType == 0 ? 0 : reinterpret_cast<LPARAM>(&header);
    // A failed row prints its name, and the rows after it still run.
    EXPECT_EQ(IsPortDeviceChange(msg), c.refresh) << c.name;
  }
}

}  // namespace
