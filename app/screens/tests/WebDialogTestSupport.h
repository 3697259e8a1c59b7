#pragma once
// What the web-service dialog tests share: the tile view class the dialog
// makes, and a caller's job that records the message types it gets, in order.
#include <functional>
#include <vector>

#include "app/screens/KVTileView.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQMessageServer.h"

namespace webdialogtest {

// Makes the tile view by its class id, as the screens' director does.
class cTileViewClasses : public cJQCOMDirector {
 public:
  cTileViewClasses() { RegisterClass(kCLSIDKVTileView, &KVNewTileView); }
  uint32 GetDirectorId() override { return 0x7E571300; }
};

class cRecordingJobTarget final : public cIJQMessageListener {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool DoMessage(cIJQMessage* message) override {
    types.push_back(message->GetType());
    if (onMessage) onMessage(message->GetType());
    return true;
  }
  uint32 refs = 1;
  std::vector<uint32> types;
  std::function<void(uint32)> onMessage;
};

}  // namespace webdialogtest
