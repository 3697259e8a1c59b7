// Linked into every test program. The headless Direct3D layer counts its
// default-pool resources against a video-memory budget, and each device
// creation measures the texture memory by filling that budget with textures
// and render targets held in system memory. With the desktop default of
// 256 MB that fill costs seconds per device, and the UI tests make a device
// per test. A test run gives the adapter 32 MB instead, unless the
// environment already names a budget; tests that need another figure set it
// themselves.
#include <cstdlib>

namespace {
const bool gBudgetChosen = [] {
  setenv("JQ_D3D9_VIDEO_MEMORY_MB", "32", 0);
  return true;
}();
}  // namespace
