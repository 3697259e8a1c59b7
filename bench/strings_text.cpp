// UTF-8 to UTF-16 conversion throughput next to glibc iconv, and string
// formatting next to snprintf.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQText.h"

namespace {

// Appends whole pieces until the text holds at least 1 MiB, so no multi-byte sequence is cut at
// the end. Mixed text cycles through all five pieces, with two- and three-byte sequences among
// them; otherwise one piece 0 is followed by four of piece 4, all ASCII.
std::string MakeText(bool mixed) {
  std::string s;
  const char* pieces[] = {"Textures/Floor_", "caf\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87", "\xE0\xB8\x81\xE0\xB8\xB1",
                          "Name01 "};
  for (int i = 0; s.size() < (1 << 20); ++i) s += mixed ? pieces[i % 5] : pieces[i % 5 == 0 ? 0 : 4];
  return s;
}

void BM_ConvertUTF8ToUTF16(benchmark::State& state) {
  const std::string text = MakeText(state.range(0) != 0);
  // One UTF-16 unit per input byte is enough: a sequence of one to three bytes gives one unit, and
  // one of four bytes gives two.
  std::vector<char16_t> out(text.size());
  for (auto _ : state) {
    // Passed by address, so the capacity is set again for each call.
    sint32 n = static_cast<sint32>(out.size());
    benchmark::DoNotOptimize(JQConvertText(text.data(), static_cast<sint32>(text.size()), kJQEncodingUTF8,
                                           out.data(), &n, kJQEncodingUTF16));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) ? "mixed" : "ascii");
}
BENCHMARK(BM_ConvertUTF8ToUTF16)->Arg(0)->Arg(1);

void BM_IconvUTF8ToUTF16(benchmark::State& state) {
  const std::string text = MakeText(state.range(0) != 0);
  std::vector<char16_t> out(text.size());
  // Naming the byte order keeps iconv from writing a byte order mark.
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  for (auto _ : state) {
    // iconv moves both pointers and lowers both counts, so all four are set again each time;
    // outLeft is in bytes, two per unit.
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* o = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * 2;
    // Null buffers put the descriptor back in its initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetLabel(state.range(0) ? "mixed" : "ascii");
}
BENCHMARK(BM_IconvUTF8ToUTF16)->Arg(0)->Arg(1);

void BM_StringFormat(benchmark::State& state) {
  cJQString s;
  const std::string longText(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    s.Format("%s/%08x-%d.%s", longText.c_str(), 0xC0FFEEu, 42, "package");
    benchmark::DoNotOptimize(s.Data());
  }
}
BENCHMARK(BM_StringFormat)->Arg(16)->Arg(1000);

void BM_Snprintf(benchmark::State& state) {
  // What follows longText takes 20 characters (/00c0ffee-42.package) and the terminator one more,
  // so 64 spare bytes rule out truncation.
  std::vector<char> buffer(static_cast<size_t>(state.range(0)) + 64);
  const std::string longText(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        std::snprintf(buffer.data(), buffer.size(), "%s/%08x-%d.%s", longText.c_str(), 0xC0FFEEu, 42, "package"));
  }
}
BENCHMARK(BM_Snprintf)->Arg(16)->Arg(1000);

}  // namespace
