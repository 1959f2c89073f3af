// Sizes as the switches take them (/minsize:, /maxsize:, /quota:, /free:, /max:): decimal
// digits, then a unit or none, as rclone reads its sizes.
#pragma once

#include <cstdint>
#include <string_view>

// Decimal digits with an optional unit B, K, M, G or T, each a power of 1024, the K to T ones
// also spelt KB or KiB (letters in any case): "512", "512B", "10k", "20GiB", "3tb". Bytes
// without a unit. False for anything else: no blanks, signs, fractions or other units, and no
// size of more bytes than 64 bits hold.
bool ParseSize(std::string_view text, uint64_t& bytes);

// Whether a text ends in a unit ParseSize knows ("20G", "1KiB"), not in a digit: how /max:
// tells a size from a count of files.
bool HasSizeUnit(std::string_view text);
