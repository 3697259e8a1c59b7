#include "framework/util/JQMessageIf.h"

#include "framework/util/JQFlaggedMessage.h"

cIJQMessage* JQNewPlainMessage() { return JQNewMessage(); }

namespace {
// Wherever the utilities' messages are linked in, the framework-core
// director can also make flagged messages.
[[maybe_unused]] const bool gFlaggedMessageInstalled = (JQInstallFlaggedMessage(), true);
}  // namespace
