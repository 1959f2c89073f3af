// The lines of a preview ("/list"): one per file the run would act on, and one per destination
// folder it would make. Fields are separated by a tab, so names are escaped where they could
// break a line or a field, or could not be shown as they are.
#pragma once

#include <string>
#include <string_view>

// Backslash, tab, line feed and carriage return become \\ \t \n \r; every other control
// character (C0, DEL and the C1 range), and every byte that is not part of valid UTF-8, becomes
// \xHH with two lower-case hex digits, one per byte. Everything else stands for itself, so
// reading the escapes back gives the name's exact bytes.
std::string EscapeName(std::string_view name);

// "delete<TAB>source", "move<TAB>source<TAB>target" or "copy<TAB>source<TAB>target".
std::string ActionLine(std::string_view action, std::string_view source, std::string_view target);
// "would create<TAB>folder".
std::string CreateLine(std::string_view folder);
