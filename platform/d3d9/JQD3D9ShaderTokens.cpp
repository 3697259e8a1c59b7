// Shader token streams: structure checks shared by the device and the disassembler.
#include "platform/d3d9/JQD3D9Internal.h"

namespace nJQD3D9 {

namespace {
// Walks a Direct3D 9 shader token stream from the version token to the end token, accepting vertex
// versions 1.1 and 2.0 and pixel versions 1.1 to 1.4 and 2.0, and copies it only once the whole
// walk succeeds.
constexpr DWORD kEndToken = 0x0000FFFF;
constexpr DWORD kCommentOpcode = 0xFFFE;
constexpr DWORD kDefOpcode = 81;
constexpr size_t kMaxTokens = 1u << 20;
}  // namespace

bool JQD3D9ValidateShaderTokens(const DWORD* tokens, bool vertex, std::vector<DWORD>* copy) {
  const DWORD version = tokens[0];
  const DWORD kind = version >> 16, major = (version >> 8) & 0xff, minor = version & 0xff;
  if (kind != (vertex ? 0xFFFEu : 0xFFFFu)) return false;
  const bool ok = vertex ? ((major == 1 && minor == 1) || (major == 2 && minor == 0))
                         : ((major == 1 && minor >= 1 && minor <= 4) || (major == 2 && minor == 0));
  if (!ok) return false;
  size_t i = 1;
  for (;;) {
    if (i >= kMaxTokens) return false;
    const DWORD t = tokens[i];
    if (t == kEndToken) break;
    if (t & 0x80000000u) return false;  // a parameter where an instruction belongs
    const DWORD opcode = t & 0xffff;
    if (opcode == kCommentOpcode) {
      // The length in bits 16 to 30 leaves out the comment token itself, so a length of 3 moves on
      // by 4.
      i += 1 + ((t >> 16) & 0x7fff);
      continue;
    }
    if (opcode > 96 && opcode != 0xFFFD) return false;
    if (major >= 2) {
      i += 1 + ((t >> 24) & 0xf);
    } else if (opcode == kDefOpcode) {
      // The opcode, one destination and four raw constants. The bits of 1.0f have a clear top bit,
      // so the parameter scan below would stop too early.
      i += 6;
    } else {
      ++i;
      while (i < kMaxTokens && (tokens[i] & 0x80000000u) && tokens[i] != kEndToken) ++i;
    }
  }
  // i stands on the end token, so i + 1 tokens include it.
  if (copy) copy->assign(tokens, tokens + i + 1);
  return true;
}

}  // namespace nJQD3D9
