#pragma once

namespace nJQPlatform {

// Name of the operating system the platform layer runs on.
const char* PlatformName();

}  // namespace nJQPlatform
