#pragma once
// The image tests' reference of the BMP writer's 8-bit run-length packing.
#include <algorithm>

#include "image/tests/image_test_util.h"

// One row of 8-bit run-length BMP data as the writer must make it: runs of
// repeated indices, literal stretches of even length (padded to a word), the
// last one or two pixels as runs, and the end-of-line mark.
inline Bytes RefBmpRle8Row(const uint8* p, sint32 width) {
  auto run = [&](sint32 at, sint32 n) {
    sint32 r = n > 0 ? 1 : 0;
    while (r < n && r < 255 && p[at + r] == p[at]) ++r;
    return r;
  };
  Bytes out;
  for (sint32 here = 0; here < width;) {
    const sint32 rem = width - here;
    if (rem < 3) {
      const sint32 n = rem == 2 && p[here] == p[here + 1] ? 2 : 1;
      out.insert(out.end(), {uint8(n), p[here]});
      here += n;
      continue;
    }
    const sint32 r = run(here, rem);
    if (r + run(here + r, rem - r) >= 4) {
      out.insert(out.end(), {uint8(r), p[here]});
      here += r;
      continue;
    }
    sint32 len = 4;
    while (len < 254 && len < rem) {
      const sint32 r2 = run(here + len, rem - len);
      if (r2 >= 5 || (r2 >= 3 && run(here + len + r2, rem - len - r2) >= 2)) break;
      len += 2;
    }
    if (len >= rem - 2) len = rem;
    len = std::min(len, 254);
    out.insert(out.end(), {0, uint8(len)});
    out.insert(out.end(), p + here, p + here + len);
    if (len % 2) out.push_back(0);
    here += len;
  }
  out.insert(out.end(), {0, 0});
  return out;
}
