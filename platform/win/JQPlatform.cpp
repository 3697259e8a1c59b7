/*
 * Answers with a fixed string literal, which callers must not free.
 */
#include "platform/win/JQPlatform.h"

namespace nJQPlatform {

const char* PlatformName() { return "linux"; }

}  // namespace nJQPlatform
