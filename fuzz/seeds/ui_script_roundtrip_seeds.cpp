// Seeds of the UI-script round-trip target: the tool's own layouts from
// data/UI (the class test layouts among them) and records of the generic
// keys' corners (escaped captions, typed properties, comments, ids above
// 0x7FFFFFFF, the optional flags).
#include <filesystem>
#include <string>

#include "fuzz/seeds/seed_writers.h"

namespace fs = std::filesystem;

bool WriteUIScriptRoundTripSeeds(const fs::path& out, const char* dataFolder) {
  const fs::path dir = out / "ui_script_roundtrip";
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool ok = JQWriteSeedFile(dir / "generic",
                            "<LEGACY clsid=JQWin id=0x80000001 area=(1,2,30,40) fillcolor=(300,20,30) "
                            "caption=\"q&quot;a&amp;b&lt;c&gt;&apos;\" commentskd=\"down\" winflag_container=yes "
                            "wparam=\"0x03000001,uint32,7\" wparam=\"0x03000002,float32,0.5\" "
                            "wparam=\"0x03000003,string,a, b\" captionres={12,34}>") &&
            JQWriteSeedFile(dir / "classes",
                            "<LEGACY clsid=JQWinText id=1 align=center font=main9><LEGACY clsid=JQWinGrid id=2 "
                            "wingridcell=\"2,3,40000,word\" wingridcol=\"3,40,50\"><LEGACY clsid=JQWinTreeView id=3 "
                            "node=\"a:A:Root:first:x:x:x:x:(1,2,3):(0,0,0):(0,0,0):(0,0,0):main9:yes:no\">");
  ok = ok && JQWriteShippedUILayoutSeeds(dir, dataFolder, "");
  return ok;
}
JQ_SEED_WRITER(WriteUIScriptRoundTripSeeds);
