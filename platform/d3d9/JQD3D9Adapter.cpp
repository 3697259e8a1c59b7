// What the layer reports of its one adapter beyond the Direct3D interfaces.
#include <atomic>
#include <cstdlib>

#include "platform/d3d9/JQD3D9.h"

namespace nJQD3D9 {

namespace {
constexpr uint64_t kDefaultBudget = uint64_t(256) << 20;
std::atomic<uint64_t> gBudget{0};  // 0: not chosen yet

uint64_t BudgetFromEnvironment() {
  const char* text = std::getenv("JQ_D3D9_VIDEO_MEMORY_MB");
  if (!text || !*text) return kDefaultBudget;
  char* end = nullptr;
  const unsigned long long mb = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || mb == 0 || mb > (uint64_t(1) << 20)) return kDefaultBudget;
  return uint64_t(mb) << 20;
}
}  // namespace

void JQD3D9SetVideoMemoryBudget(uint64_t bytes) { gBudget = bytes ? bytes : BudgetFromEnvironment(); }

uint64_t JQD3D9GetVideoMemoryBudget() {
  uint64_t budget = gBudget.load();
  if (budget == 0) {
    budget = BudgetFromEnvironment();
    gBudget = budget;
  }
  return budget;
}

double JQD3D9AdapterVideoMemoryMB(UINT adapter) {
  // GL offers no portable query of the card's memory; the layer's budget stands for it.
  return adapter == 0 ? double(JQD3D9GetVideoMemoryBudget()) / double(1 << 20) : 0.0;
}

}  // namespace nJQD3D9
