#pragma once
// cJQWinOutline: the outline shape (class kJQWinOutlineClassID, script
// "JQWinOutline"): a passive decoration drawn as a rectangle frame
// (optionally bevelled and filled) or a closed polygon (optionally filled
// with scan lines). Every message it receives goes on to its parent.
#include <vector>

#include "ui/controls/JQWinControlsIf.h"
#include "ui/window/JQWin.h"

enum : uint32 {
  kOutlineFlat = 0x1,
  kOutlineSunken = 0x2,
  kOutlineRaised = 0x4,
  kOutlinePolygon = 0x10,
  kOutlineFilled = 0x20,
};

class cJQWinOutline : public cJQWin, public cIJQWinOutline {
 public:
  // Colours from the control manager's dark edge, light edge and 0x68963F6F.
  cJQWinOutline();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  void SetStyle(uint32 style) override { mnStyle = style; }
  uint32 GetStyle() override { return mnStyle; }
  void SetColor(uint32 which, uint8 r, uint8 g, uint8 b) override;
  void GetColor(uint32 which, uint8* r, uint8* g, uint8* b) override;
  uint32 GetFillColorNative() override { return cJQWin::GetFillColorNative(); }
  void SetFillColorNative(uint32 pixel) override { cJQWin::SetFillColorNative(pixel); }
  void SetColor1Native(uint32 pixel) override;
  uint32 GetColor1Native() override;
  uint32 GetColor2Native() override;
  void SetColor2Native(uint32 pixel) override;
  // A count below 1 or no array keeps the current shape (true, nothing changed).
  bool SetPoints(sint32 count, const cJQWinPoint* points, bool resize, bool exact) override;
  void SizeToPoints(bool exact) override;
  void GetBounds(cJQRect* out) override;
  sint32 GetPointCount() override;
  void GetPoints(cJQWinPoint* out) override;
  bool Reserved19() override { return false; }

  bool ProcessMessage(cJQWinMessage* message) override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool Draw() override;

  const std::vector<cJQWinPoint>& Points() const { return mPoints; }
  // The sorted crossings of a pixel row (empty without points or out of
  // range). Worked out for the row asked: a table of every row would take
  // memory by the window's height, which a script can make huge.
  const std::vector<sint32>& Crossings(sint32 row);

 private:

  uint32 mnStyle = kOutlineFlat;
  uint32 mnColor1 = 0xFF000000;
  uint32 mnColor2 = 0xFFFFFFFF;
  std::vector<cJQWinPoint> mPoints;
  cJQRect mBounds;
  std::vector<sint32> mRow;  // the last row Crossings worked out
};

cIJQUnknown* JQNewWinOutline();
