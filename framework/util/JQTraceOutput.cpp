/*
 * Supplies the trace layer with two plain functions, handed over as pointers: one passes a message
 * to a logging service, the other writes text to a stream. Both return false when their target is
 * missing.
 */
#include "framework/util/JQTraceOutput.h"

#include "framework/core/JQTrace.h"
#include "framework/util/JQLog.h"
#include "framework/util/JQStream.h"

namespace {

bool LogThrough(cIJQUnknown* service, const char* file, sint32 line, const char* group, sint32 level,
                const char* format, va_list* args) {
  cIJQLogService* log = nullptr;
  // A successful query hands back a counted reference, which the Release below pays back.
  if (!service || !service->QueryInterface(kIIDJQLogService, reinterpret_cast<void**>(&log)) || !log) return false;
  log->Log(file, line, group, level, format, args);
  log->Release();
  return true;
}

bool WriteText(cJQOStream* stream, const char* text) { return stream && stream->WriteCString(text); }

}  // namespace

void JQInstallTraceOutput() {
  sJQTraceOutputs outputs;
  outputs.log = &LogThrough;
  outputs.writeText = &WriteText;
  JQSetTraceOutputs(outputs);
}
