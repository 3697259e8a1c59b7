#pragma once
// The program's framework object: the framework with a message loop that runs
// until WM_QUIT, whatever the own-loop mode.
#include "framework/core/JQFrameWork.h"

class cKVFrameWork : public cJQFrameWork {
 public:
  sint32 PumpMessages() override;
};
