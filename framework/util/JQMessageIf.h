#pragma once
// Framework messages for the utilities (the property service, the crash
// handler, logging): the declarations live with the message server in
// framework/core/JQMessage.h; this header keeps the utilities' names.
#include "framework/core/JQMessage.h"

// A new, empty message (count 0, no flags).
cIJQMessage* JQNewPlainMessage();
