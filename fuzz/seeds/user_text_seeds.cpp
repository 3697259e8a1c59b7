// Seeds of the targets that read the user's text files and other programs'
// text: clipboard text as our clipboard puts it on the desktop, log settings
// files as our logging service writes them (and as its commands are written by
// hand), and folder settings files in the form the desktop's tool writes
// (hand-written here: the program never writes that file).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/util/JQFileStream.h"
#include "framework/util/JQLogService.h"
#include "platform/win/JQWinClipboard.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool PutText(const fs::path& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return bool(f);
}

// The desktop's text after our clipboard wrote the UTF-16 text of `text`.
bool ClipboardSeed(const fs::path& path, const std::u16string& text) {
  using namespace nJQWin;
  // Movable memory is what the Win32 clipboard contract asks for. The size counts UTF-16 units
  // plus the terminator, two bytes each: the 19 units of "Terracotta Floor 02" need 40 bytes, and
  // the empty text still needs 2.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
  auto* p = static_cast<char16_t*>(GlobalLock(block));
  if (!p) return false;
  std::copy(text.begin(), text.end(), p);
  // CF_UNICODETEXT carries no length, so its reader finds the end by this zero.
  p[text.size()] = 0;
  GlobalUnlock(block);
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  // By the Win32 contract a successful call hands the block to the clipboard, which is why it is
  // not freed here.
  const bool set = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
  CloseClipboard();
  std::string desktop;
  // The seed is the text read back from the display backend, not the argument, so it holds
  // whatever the clipboard code made of it. No file is written if setting or reading fails.
  return set && JQGetDisplayBackend()->GetClipboardText(desktop) && PutText(path, desktop);
}

bool ClipboardSeeds(const fs::path& dir) {
  std::string problem;
  // Set before the backend is opened, and with overwrite on, so a value from the caller's
  // environment cannot win.
  setenv("JQ_DISPLAY", "headless", 1);
  if (!nJQWin::JQOpenDisplayBackend(problem)) return false;
  // The texts go through the one clipboard in turn and stop at the first failure. The house sign
  // in "surrogates" lies above U+FFFF and takes two units, D83C DFE0.
  return ClipboardSeed(dir / "name", u"Terracotta Floor 02") &&
         ClipboardSeed(dir / "lines", u"first line\r\nsecond line\r\n\tindented") &&
         ClipboardSeed(dir / "accents", u"Mosa\u00efque \u00e0 l'ancienne \u2013 \u00c9t\u00e9") &&
         ClipboardSeed(dir / "surrogates", u"tile \U0001F3E0 house") && ClipboardSeed(dir / "empty", u"");
}

// The settings file the service writes, with reporters, filters and presets.
bool LogSettingsSeeds(const fs::path& dir) {
  cJQLogService* service = new cJQLogService();
  service->AddRef();
  // The doubled backslash passes a backslash and an n to the service, not a line break. The calls
  // below refer to presets, formatters and filters by name, so each is created before it is used.
  service->SetPreset("Short", "%m\\n");
  service->CreateFormatter("Plain");
  service->SetFormatterPreset("Plain", kJQLogWarning, "Short");
  service->CreateFilter("Quiet");
  service->SetFilterGroupLevel("Quiet", "Persist", kJQLogError);
  cJQRefPtr<cJQONullStream> sink(new cJQONullStream());
  service->CreateStreamReporter("Console", sink.get());
  service->SetReporterFilter("Console", "Quiet");
  service->SetReporterFormatter("Console", "Plain");
  service->SetReporterFlushInterval("Console", 4);
  bool ok;
  {
    // The inner scope drops this stream reference before the service stops; the error state is
    // therefore read inside it.
    cJQRefPtr<cJQOFileStream> out(new cJQOFileStream((dir / "written").c_str(), false, true, false, false));
    service->WriteSettings(*out);
    ok = !out->HasError();
  }
  service->Stop();
  service->Release();
  return ok &&
         PutText(dir / "commands",
                 "# the program's own log settings\n"
                 "logPreset Short \"%m\\n\"\n"
                 "logFormatter Plain\n"
                 "logFormatterPreset Plain Short WARNING\n"
                 "logFilter Quiet\n"
                 "logFilterLevel Quiet Persist ERROR\n"
                 "logFile Main Main.log -append 1\n"
                 "logReporterProp Main -formatter Plain -filter Quiet -flush 1 -synch true -enabled true\n"
                 "logServiceLevel warnings\n"
                 "logSettings dump.txt\n");
}

bool UserDirsSeeds(const fs::path& dir) {
  // The shell does not see these strings, so $HOME reaches the file unexpanded.
  return PutText(dir / "desktop_tool",
                 "# This file is written by xdg-user-dirs-update\n"
                 "# If you want to change or add directories, just edit the line you're\n"
                 "# interested in. All local changes will be retained on the next run.\n"
                 "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                 "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                 "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                 "XDG_MUSIC_DIR=\"$HOME/Music\"\n") &&
         PutText(dir / "absolute", "XDG_DOCUMENTS_DIR=\"/srv/shared/Dokumente\"\nXDG_MUSIC_DIR=/music\n") &&
         PutText(dir / "home_itself", "XDG_DESKTOP_DIR=\"$HOME/\"\nXDG_DOCUMENTS_DIR=\"$HOME\"\n");
}

}  // namespace

bool WriteUserTextSeeds(const fs::path& out) {
  std::error_code ec;
  for (const char* name : {"platform_clipboard_text", "command_log_settings", "platform_user_dirs"})
    fs::create_directories(out / name, ec);
  // A braced list runs its entries in order and does not stop at a false one, so a failed group
  // does not keep the others from being written, as a chain of && would.
  const bool ok[] = {
      ClipboardSeeds(out / "platform_clipboard_text"),
      LogSettingsSeeds(out / "command_log_settings"),
      UserDirsSeeds(out / "platform_user_dirs"),
  };
  bool all = true;
  // The sizeof equals the number of groups only because a bool takes one byte; another element
  // type would need a division. The printed index follows the array: 0 clipboard, 1 log settings,
  // 2 user folders.
  for (size_t i = 0; i < sizeof ok; ++i)
    if (!ok[i]) std::fprintf(stderr, "user text seed group %zu failed\n", i), all = false;
  return all;
}
JQ_SEED_WRITER(WriteUserTextSeeds);
