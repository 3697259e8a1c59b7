#pragma once
// The one place where framework paths (UTF-8, '\' or '/' separators, letter
// case not significant) become paths the operating system opens.
#include <string>

// Turns '\' into '/' and finds the real spelling of an existing file or folder
// whatever the letter case of the path given. With `forCreate` the last part
// may be missing: its folder is resolved and the name is kept as given.
std::string JQToSystemPath(const char* path, bool forCreate);
