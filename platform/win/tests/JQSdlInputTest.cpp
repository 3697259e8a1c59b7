// The SDL2 back end's input devices on SDL's offscreen video driver (no display needed): lock
// keys from SDL's modifier state, clipboard-update events handed to the watcher, colour
// cursors from decoded frames (where the driver makes cursors).
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/win/JQWinMessages.h"
#include "platform/win/display/JQDisplayInput.h"

namespace nJQWin {
cIJQDisplayInput* JQSdlDisplayInput();
void JQSdlClipboardUpdated();

namespace {

int gChanges = 0;
void Changed() { ++gChanges; }

TEST(SdlInput, CursorsLockKeysAndClipboardNotices) {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  cIJQDisplayInput* input = JQSdlDisplayInput();

  sJQCursorFrame frame;
  frame.width = 3;
  frame.height = 2;
  frame.hotX = 2;
  frame.hotY = 1;
  frame.argb.assign(6, 0xFF00FF00u);
  // SDL's display-less drivers make no cursors; with a display the cursor is checked too.
  if (void* cursor = input->CreateColorCursor(frame)) {
    input->SetCursor(cursor);
    EXPECT_EQ(SDL_GetCursor(), static_cast<SDL_Cursor*>(cursor));
    input->SetCursor(nullptr);
    EXPECT_EQ(SDL_GetCursor(), SDL_GetDefaultCursor());
    input->DestroyCursor(cursor);
  }
  frame.argb.pop_back();
  EXPECT_EQ(input->CreateColorCursor(frame), nullptr) << "pixels that do not match the size";

  SDL_SetModState(KMOD_CAPS);
  EXPECT_EQ(input->LockKeyToggled(VK_CAPITAL), 1);
  EXPECT_EQ(input->LockKeyToggled(VK_NUMLOCK), 0);
  EXPECT_EQ(input->LockKeyToggled('A'), -1);
  SDL_SetModState(KMOD_NONE);
  EXPECT_EQ(input->LockKeyToggled(VK_CAPITAL), 0);
  EXPECT_FALSE(input->MouseButtonsSwapped());

  input->WatchClipboard(&Changed);
  JQSdlClipboardUpdated();
  EXPECT_EQ(gChanges, 1);
  input->WatchClipboard(nullptr);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace nJQWin
