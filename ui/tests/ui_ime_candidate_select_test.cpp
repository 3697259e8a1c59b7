// Choosing a candidate through the input-method manager on the headless
// display: the manager publishes only the page of the candidate list that is
// shown, and an index given to SelectCandidate names a candidate of that
// page. What the input method then holds as its selection (read back through
// the input context) is the candidate the user saw at that place, on every
// page, at the ends of the list and for odd page sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win/JQWinIme.h"
#include "ui/manager/JQWinIMEManager.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;

namespace {

// Entry i of a list is "c" followed by the letter 'a' + i.
std::u16string Entry(uint32 i) { return u"c" + std::u16string(1, char16_t(u'a' + i)); }

nJQWin::sJQImeCandidateList List(uint32 count, uint32 pageSize, uint32 selection) {
  nJQWin::sJQImeCandidateList list;
  list.selection = selection;
  list.pageSize = pageSize;
  for (uint32 i = 0; i < count; ++i) list.entries.push_back(Entry(i));
  return list;
}

class IMECandidateSelect : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(200, 120);
    ASSERT_FALSE(HasFatalFailure());
    manager = new cJQWinIMEManager();
    manager->AddRef();
    framework.RegisterService(manager);
    ASSERT_TRUE(manager->Start());
    ASSERT_EQ(manager->GetWindowHandle(), Handle());
    Pump();
  }
  void TearDown() override {
    manager->Stop();
    framework.UnregisterService(manager);
    manager->Release();
    StopControls();
  }

  // The selection the input method holds for a list, as its list reports it.
  uint32 InputMethodSelection(uint32 listIndex) {
    nJQWin::HIMC context = nJQWin::ImmGetContext(Handle());
    EXPECT_NE(context, nullptr);
    const nJQWin::DWORD size = nJQWin::ImmGetCandidateListW(context, listIndex, nullptr, 0);
    std::vector<nJQWin::DWORD> storage((size + 3) / 4 + 1, 0);
    auto* list = reinterpret_cast<nJQWin::CANDIDATELIST*>(storage.data());
    const nJQWin::DWORD got = size ? nJQWin::ImmGetCandidateListW(context, listIndex, list, size) : 0;
    nJQWin::ImmReleaseContext(Handle(), context);
    EXPECT_EQ(got, size);
    return got ? list->dwSelection : ~0u;
  }
  std::u16string Shown(uint32 i) const {
    const sJQIMECandidates* state = manager->GetCandidates();
    return i < state->count ? std::u16string(reinterpret_cast<const char16_t*>(state->strings[i])) : u"";
  }

  cJQWinIMEManager* manager = nullptr;
};

}  // namespace

TEST_F(IMECandidateSelect, AnIndexOnTheShownPageChoosesThatCandidate) {
  struct sCase {
    const char* name;
    uint32 listIndex, count, pageSize, selection;  // the list as the input method opens it
    uint32 shownFirst, shownCount;                 // the page the manager publishes
    uint32 pick;                                   // the index given to SelectCandidate
  } cases[] = {
      {"first page", 0, 27, 9, 0, 0, 9, 5},
      {"second page", 0, 27, 9, 10, 9, 9, 4},
      {"third page, its first candidate", 0, 27, 9, 20, 18, 9, 0},
      {"third page, its last candidate", 0, 27, 9, 20, 18, 9, 8},
      {"last page, partly filled", 0, 14, 9, 12, 9, 5, 4},
      {"pages of one candidate", 0, 5, 1, 3, 3, 1, 0},
      {"a list under another index", 2, 20, 9, 11, 9, 9, 7},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(nJQWin::JQHeadlessPushCandidates(Handle(), c.listIndex, List(c.count, c.pageSize, c.selection)));
    Pump();
    const sJQIMECandidates* state = manager->GetCandidates();
    ASSERT_EQ(state->count, c.shownCount);
    EXPECT_EQ(Shown(0), Entry(c.shownFirst));

    EXPECT_TRUE(manager->SelectCandidate(c.pick));
    Pump();
    EXPECT_EQ(InputMethodSelection(c.listIndex), c.shownFirst + c.pick) << "the candidate shown at that place";
    // The re-read list keeps the page and marks the choice on it.
    EXPECT_EQ(state->count, c.shownCount);
    EXPECT_EQ(state->selected, c.pick);
    EXPECT_EQ(Shown(state->selected), Entry(c.shownFirst + c.pick));

    ASSERT_TRUE(nJQWin::JQHeadlessPushCloseCandidates(Handle()));
    Pump();
  }
}

TEST_F(IMECandidateSelect, IndexesOffTheShownPageAreRefused) {
  struct sCase {
    const char* name;
    uint32 count, pageSize, selection;
    uint32 shownCount;
    std::vector<uint32> refused;
  } cases[] = {
      {"past the partly filled last page", 14, 9, 12, 5, {5, 8, 13}},
      {"past a page of one", 5, 1, 3, 1, {1, 3}},
      {"a page size of 0 shows nothing", 5, 0, 2, 0, {0, 2}},
      {"an empty list", 0, 9, 0, 0, {0}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(nJQWin::JQHeadlessPushCandidates(Handle(), 0, List(c.count, c.pageSize, c.selection)));
    Pump();
    ASSERT_EQ(manager->GetCandidates()->count, c.shownCount);
    for (uint32 index : c.refused) {
      EXPECT_FALSE(manager->SelectCandidate(index)) << index;
      Pump();
      if (c.count) {
        EXPECT_EQ(InputMethodSelection(0), c.selection) << "the input method's choice stays";
      }
    }
    ASSERT_TRUE(nJQWin::JQHeadlessPushCloseCandidates(Handle()));
    Pump();
    EXPECT_FALSE(manager->SelectCandidate(0)) << "no list after closing";
  }
}
