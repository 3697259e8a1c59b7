// Writing and reading a 5,000-entry property set in the XML and binary forms,
// next to a bare expat parse of the same XML document.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>

#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQPropertySet.h"

namespace {

// Builds the input shared by the three benchmarks: Write times turning the set into a record, Read
// times parsing such a record back, and BareExpat parses the XML record with handlers that only
// count elements. The set and the records being read are made before the timed loops.
cJQRefPtr<cJQPropertySetString> MakeSet() {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  for (int i = 0; i < 5000; ++i) {
    std::string key = "Property" + std::to_string(i);
    // The four value types take turns, 1,250 entries each: entry 5 is the float 1.25, entry 6 the
    // boolean true (6 % 3 is 0), entry 7 a string whose ampersand has to be escaped in XML.
    switch (i % 4) {
      case 0: set->SetValue(key.c_str(), AnyUint32(static_cast<uint32>(i))); break;
      case 1: set->SetValue(key.c_str(), AnyFloat32(i * 0.25f)); break;
      case 2: set->SetValue(key.c_str(), AnyBoolean(i % 3 == 0)); break;
      default: set->SetValue(key.c_str(), AnyString(("text & value " + std::to_string(i)).c_str())); break;
    }
  }
  return set;
}

cJQRefPtr<cJQMemoryRecord> Written(cJQPropertySetString& set, bool binary) {
  cJQRefPtr<cJQMemoryRecord> record(new cJQMemoryRecord());
  set.Write(*record, nullptr, binary);
  return record;
}

void Write(benchmark::State& state) {
  auto set = MakeSet();
  const bool binary = state.range(0) != 0;
  for (auto _ : state) {
    auto record = Written(*set, binary);
    benchmark::DoNotOptimize(record->Bytes().data());
  }
}
BENCHMARK(Write)->Arg(0)->Arg(1)->ArgNames({"binary"});

void Read(benchmark::State& state) {
  auto set = MakeSet();
  const bool binary = state.range(0) != 0;
  auto record = Written(*set, binary);
  for (auto _ : state) {
    // Every iteration reads the same record, so its position must return to the start first.
    record->SeekTo(0);
    cJQRefPtr<cJQPropertySetString> back(new cJQPropertySetString());
    back->Read(*record, nullptr);
    benchmark::DoNotOptimize(back->GetCount());
  }
}
BENCHMARK(Read)->Arg(0)->Arg(1)->ArgNames({"binary"});

void BareExpat(benchmark::State& state) {
  auto set = MakeSet();
  auto record = Written(*set, false);
  const auto& bytes = record->Bytes();
  for (auto _ : state) {
    // A parser that has been given its final buffer cannot parse again without a reset, so each
    // iteration creates and frees its own.
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '@');
    int elements = 0;
    XML_SetUserData(parser, &elements);
    XML_SetElementHandler(
        parser, [](void* d, const XML_Char*, const XML_Char**) { ++*static_cast<int*>(d); },
        [](void*, const XML_Char*) {});
    // The empty handlers still make expat deliver end tags and text, so the cost of those
    // callbacks is counted.
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    XML_Parse(parser, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 1);
    XML_ParserFree(parser);
    benchmark::DoNotOptimize(elements);
  }
}
BENCHMARK(BareExpat);

}  // namespace
