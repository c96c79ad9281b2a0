#pragma once
// Text helpers: label shortening, list ordering, splitting and trimming.
// Texts are UTF-8 bytes; character classes are the C locale's (ASCII only),
// whatever the process locale is.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

// Shortens a label to at most maxLength characters for hosts with short name
// fields ("Band 2 Gain" -> "2Gn" for 4); 0 means no limit.
std::string abbreviateParameterName(std::string_view text, unsigned maxLength);

// Whether text begins with prefix, byte for byte.
bool startsWith(std::string_view text, std::string_view prefix);

// Case-insensitive three-way comparison (-1, 0, 1) of signed bytes; a prefix sorts first.
std::int32_t compareNoCase(std::string_view a, std::string_view b);

// Natural order (-1, 0, 1): digit runs compare by value ("a9" < "a10", "x007" ==
// "x7"), blanks before a number in the other text are skipped ("Preset 1" ==
// "Preset1"), other characters compare without case. Both texts end at a NUL.
std::int32_t compareNatural(std::string_view a, std::string_view b);

// "_12 Name" -> "Name", returns 12; "_ Name" -> "Name", returns 0; a name not
// starting with "_" is left alone and gives 10000.
std::int32_t stripSortPrefix(std::string& name);

// Every CR LF, lone CR and lone LF becomes CR LF; the text ends at its first NUL.
std::string toCrLf(std::string_view text);

// The whole file as bytes; "" when it cannot be read.
std::string readTextFile(const std::string& path);

// One line without its terminator (LF, CR or CR LF). Like std::getline the
// stream fails only when nothing at all could be read.
std::string readLine(std::istream& in);

// Fields between separators, empty ones included; an empty text gives none.
void splitString(std::string_view text, char separator, std::vector<std::string>& fields);

// Replaces every occurrence left to right; inserted text is not searched again.
std::string replaceAll(std::string_view text, std::string_view search, std::string_view replacement);

std::string trimWhitespace(std::string_view text);
