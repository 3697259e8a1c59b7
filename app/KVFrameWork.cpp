/*
 * Runs the message loop, sleeping only while the framework isn't ticking and giving it an idle
 * pass whenever the queue is empty.
 */
#include "app/KVFrameWork.h"

#include "platform/win/JQWinMessages.h"

sint32 cKVFrameWork::PumpMessages() {
  for (;;) {
    if (!IsTicking()) nJQWin::WaitMessage();
    nJQWin::MSG msg{};
    // WM_QUIT enters the loop even when the peek returns zero.
    while (nJQWin::PeekMessageA(&msg, nullptr, 0, 0, nJQWin::PM_REMOVE) || msg.message == nJQWin::WM_QUIT) {
      if (msg.message == nJQWin::WM_QUIT) {
        sint32 code = static_cast<sint32>(msg.wParam);
        JQSetExitCode(code);
        return code;
      }
      nJQWin::TranslateMessage(&msg);
      nJQWin::DispatchMessageA(&msg);
      msg = nJQWin::MSG{};
    }
    if (IsTicking()) RunIdlePass();
  }
}
