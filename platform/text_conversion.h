#pragma once
// UTF-8 is the text form everywhere; UTF-16 exists only at interfaces that demand it.
#include <string>
#include <string_view>

using WideString = std::u16string;

// Both convert up to the first NUL. Malformed input (invalid or overlong
// sequences, unpaired surrogates) gives the empty text.
WideString utf8ToWide(std::string_view text);
std::string wideToUtf8(std::u16string_view text);
