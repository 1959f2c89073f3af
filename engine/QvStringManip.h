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
