#pragma once
// The application's device set-up: the output window keeps at least the
// tool's client size (792 x 566), has no resizable frame and is centred on the
// device's monitor, and the device is made in that size.
#include "common/config/KVConfigDeviceSettings.h"

class cKVAppDeviceSetup final : public cKVConfigDeviceSettings {
 protected:
  bool CreateDevice(cIKVConfigurationManager* manager, cJQGraphic4Device* device, bool flag) override;
};
