/*
 * Supplies a parser whose output is collected in a string and whose script errors come back as
 * text. The fixture holds one reference from its construction to its destruction.
 */
#pragma once
#include <string>

#include "command/JQCommandParser.h"
#include "framework/util/JQTextStream.h"

// Collects what the parser writes.
class cCaptureStream : public cJQOTextStream {
 public:
  bool Flush() override { return true; }
  bool WriteCString(const char* text) override {
    msText += text;
    return true;
  }
  std::string msText;
};

struct ParserFixture {
  ParserFixture(bool caseSensitive = false) : parser(new cJQCommandParser) {
    parser->AddRef();
    parser->RegisterBuiltinCommands(caseSensitive);
    output = new cCaptureStream;
    parser->SetOutput(output);
  }
  ~ParserFixture() { parser->Release(); }
  // Runs the script; gives "" or the error text.
  std::string Run(const std::string& script, const char* name = "test.txt") {
    // ParseText is given a private, writable copy, so the caller's script stays unchanged.
    std::string copy = script;
    try {
      parser->ParseText(copy.data(), static_cast<uint32>(copy.size()), name);
    } catch (const cIJQExceptionBase& e) {
      return e.GetText();
    }
    return "";
  }
  std::string Var(const char* name) {
    const char* v = parser->LookupVariable(name);
    return v ? v : "<none>";
  }
  cJQCommandParser* parser;
  cJQRefPtr<cCaptureStream> output;
};
