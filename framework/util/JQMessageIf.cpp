#include "framework/util/JQMessageIf.h"

#include "framework/util/JQFlaggedMessage.h"
#include "framework/util/JQTraceOutput.h"

cIJQMessage* JQNewPlainMessage() { return JQNewMessage(); }

namespace {
// Wherever the utilities' messages are linked in, the framework-core
// director can also make flagged messages, and traces reach the logging
// service and the text streams.
[[maybe_unused]] const bool gInstalled = (JQInstallFlaggedMessage(), JQInstallTraceOutput(), true);
}  // namespace
