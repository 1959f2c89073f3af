// Text routines. Texts are byte strings, kept exactly as the file system gives them; casing,
// trimming and searching are ASCII-only and work byte for byte, so a name that is not valid
// UTF-8 passes through untouched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The part of S after the first occurrence of Sub; empty when there is none, or when S or Sub
// is empty.
void TextAfter(std::string_view S, std::string_view Sub, std::string& Out);

// S without any character that occurs in Set; the rest keep their order.
void StripChars(std::string_view S, std::string_view Set, std::string& Out);

// Exact, case-sensitive search. An empty text is found nowhere and finds nothing.
bool Contains(std::string_view S, std::string_view Sub);

// Only the 26 ASCII letters change case.
std::string UpperCase(std::string_view S);
std::string LowerCase(std::string_view S);

// Removes every character up to U+0020 (blank and the control characters) from both ends.
std::string Trim(std::string_view S);

// A signed 32-bit integer: leading blanks, an optional sign, then decimal digits to the end,
// or "$", "x", "X", "0x" or "0X" and up to eight significant hexadecimal digits taken as a
// two's-complement value. Anything else, a trailing blank included, fails.
bool TextToInt(std::string_view S, int32_t& Out);

// The words of a command line handed over whole, as Windows does: characters up to U+0020
// separate words outside double quotes; a double quote opens a run, blanks included, that ends
// at the next double quote or at the end of the line, and the quotes are dropped; a pair of
// double quotes where a word would begin is passed over like a blank, so "" is no parameter and
// the ones after it move up a place; a backslash is an ordinary character, so C:\My Files\ in
// quotes keeps its last backslash. The line ends at a NUL. The first word is the program's own
// (empty when the line is); the parameters follow.
std::vector<std::string> SplitCommandLine(std::string_view Line);
