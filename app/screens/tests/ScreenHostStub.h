#pragma once
// The main window as a single screen sees it: the current screen, the
// working image's name and UpdateScreen's answer; every other request does
// nothing. Held by its user, so references are not counted.
#include <string>

#include "app/screens/KVScreensIf.h"
#include "framework/core/JQString.h"

namespace nScreensTest {

class cScreenHost final : public cIKVMainWindow {
 public:
  sint32 screen = kKVScreenFloorPattern;
  std::string imageName;
  bool updateAnswer = false;
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  cIJQWin* GetWindow() override { return nullptr; }
  bool UpdateScreen() override { return updateAnswer; }
  void RequestScreen(sint32) override {}
  sint32 GetCurrentScreen() override { return screen; }
  void SetValue1(sint32) override {}
  sint32 GetValue1() override { return 0; }
  void SetValue2(sint32) override {}
  sint32 GetValue2() override { return 0; }
  void SetValue3(sint32) override {}
  sint32 GetValue3() override { return 0; }
  void SetDocument(cIJQUnknown*) override {}
  cIJQUnknown* GetDocument() override { return nullptr; }
  void SetImageName(const cIJQString&) override {}
  void GetImageName(cIJQString& out) override {
    if (!imageName.empty()) out.AssignCString(imageName.c_str());
  }
};

}  // namespace nScreensTest
