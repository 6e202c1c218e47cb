// A device that started or stopped streaming, as the core client reports it to the window.
// A value record: the receiver copies what it needs during the call.
#pragma once

#include <cstdint>

struct _NorvoStreamingDevice {
  int32_t activityType;  // 0: started streaming, 1: stopped
  char jid[65];          // the device's full JID; key of the window's list row
  char userName[65];     // full name from the device's roster entry
  char deviceName[90];   // device name from the device's roster entry
  char content[132];     // path of the song being streamed
};
