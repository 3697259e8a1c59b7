#pragma once
// The grid tests' fixture: the UI device stack with a started control manager
// and DejaVu Sans as the default font, an owner window that logs what the
// grid sends, the controls' test clock, and grids that record their sounds.
#include <gtest/gtest.h>

#include <vector>

#include "ui/controls/JQWinGrid.h"
#include "ui/controls/JQWinValueCtrlUtil.h"
#include "ui/tests/support/UIControlsStack.h"

namespace nUITest {

// A grid that records the sound slots it plays.
class cSoundGrid : public cJQWinGrid {
 public:
  explicit cSoundGrid(uint32 style = kGridStyleDefault) : cJQWinGrid(style) {}
  bool PlaySound(uint32 slot) override {
    sounds.push_back(slot);
    return cJQWinGrid::PlaySound(slot);
  }
  std::vector<uint32> sounds;
};

inline uint32 gGridClock = 0;
inline uint32 GridClock() { return gGridClock; }

class cGridFixture : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(240, 200);
    ASSERT_FALSE(HasFatalFailure());
    font = UseFont(12);
    ASSERT_NE(font, nullptr);
    owner = new cLogWin(90, {0, 0, 240, 200});
    ASSERT_TRUE(main->AddChild(owner));
    gGridClock = 10000;
    JQWinSetControlClock(&GridClock);
    // The records behind the notices' pointers live only while they are sent.
    owner->onMessage = [this](cLogWin*, cJQWinMessage* m) {
      sNotice n{m->type, -1, 0, 0, m->p2};
      if (m->type == kGridMsgCurrentCell && m->p2) {
        const auto* pos = reinterpret_cast<const cJQWinGridPos*>(m->p2);
        n.column = pos->column;
        n.row = pos->row;
      } else if ((m->type == kGridMsgClick || m->type == kGridMsgDoubleClick || m->type == kGridMsgHover) && m->p2) {
        const auto* hit = reinterpret_cast<const cJQWinGridHit*>(m->p2);
        n.part = hit->part;
        n.column = hit->column;
        n.row = hit->row;
      } else if (m->type < kGridMsgCurrentCell || m->type > kGridMsgOutsideClick) {
        if (m->type != kWinMsgKeyDown && m->type != kWinMsgKeyUp) return;
      }
      notices.push_back(n);
    };
  }
  void TearDown() override {
    JQWinSetControlClock(nullptr);
    owner = nullptr;
    StopControls();
  }
  // A grid child of the owner. With `plain` it has no margins, headings,
  // scroll bars or lines past the last used ones, columns of 40 and rows of 20 pixels (fixed for the first 64).
  cJQRefPtr<cSoundGrid> Make(cJQRect area, bool plain = true, uint32 style = kGridStyleDefault) {
    cJQRefPtr<cSoundGrid> grid(new cSoundGrid(style));
    grid->SetID(12);
    grid->SetOwner(owner);
    grid->SetAreaRect(area);
    EXPECT_TRUE(owner->AddChild(grid));
    if (plain) {
      grid->SetMargins(0, 0, 0, 0);
      grid->RemoveStyle(kGridColHeading | kGridRowHeading | kGridHScroll | kGridVScroll | kGridPastLastCol |
                        kGridPastLastRow);
      grid->SetColumnsWidth(0, 64, 40);
      grid->SetRowsHeight(0, 64, 20);
    }
    grid->UpdateLayout();
    return grid;
  }
  // Text cells "c,r" over columns x rows.
  static void Fill(cJQWinGrid* grid, sint32 columns, sint32 rows) {
    for (sint32 r = 0; r < rows; ++r)
      for (sint32 c = 0; c < columns; ++c) {
        cJQString text;
        text.Format("%d,%d", c, r);
        EXPECT_TRUE(grid->SetCellText(c, r, text.ToChar(), -1, 1, false));
      }
    grid->UpdateLayout();
  }
  // A notice of the grid as the owner got it.
  struct sNotice {
    uint32 type;
    sint32 part, column, row;
    JQValueWord p2;
  };
  std::vector<uint32> Types() const {
    std::vector<uint32> out;
    for (const sNotice& n : notices) out.push_back(n.type);
    return out;
  }
  static std::vector<cJQWinGridPos> Selection(cJQWinGrid* grid) {
    uint32 n = grid->GetSelectionCount();
    std::vector<cJQWinGridPos> out(n);
    grid->GetSelection(out.data(), &n);
    out.resize(n);
    return out;
  }

  cIJQFont* font = nullptr;
  cJQRefPtr<cLogWin> owner;
  std::vector<sNotice> notices;
};

}  // namespace nUITest
