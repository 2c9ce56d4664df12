#pragma once

// The name by which the launcher's messages refer to the program itself.

#include <string>

namespace kestrin {

// "KestrinVigil.exe" on Windows, where the installed program has that name.
// Elsewhere the running executable's own file name (as the operating system
// reports it), so that a message says which file to put things beside;
// "KestrinNative" when that cannot be read. Any thread.
std::string program_file_name();

}  // namespace kestrin
