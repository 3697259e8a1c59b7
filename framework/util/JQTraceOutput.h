#pragma once
// Connects the framework's debug traces to the logging service and the text
// streams (see framework/core/JQTrace.h). Installed wherever the utilities'
// messages are linked in; a program may also call it itself at start.
void JQInstallTraceOutput();
