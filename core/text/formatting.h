#pragma once
// Numbers to the texts the user sees, and back. Nothing here depends on the
// process locale: the decimal separator is always '.', and parsing never
// follows LC_NUMERIC either.
#include <string>
#include <string_view>

// printf-style formatting of one double: literal text, "%%", and one or more
// conversions %[flags][width][.precision](f|F|e|E|g|G) with flags "-+ #0";
// "%d"/"%i" print the value rounded to an integer. Formats the way printf does in
// the C locale.
std::string formatNumber(std::string_view pattern, double x);

// Reads a decimal number at the start of text (leading white space skipped,
// optional sign, digits with an optional fraction and exponent). With
// acceptComma a ',' serves as the decimal point as well. On success stores the
// value and, when used is given, the count of characters consumed.
bool parseNumber(std::string_view text, double& value, std::size_t* used = nullptr, bool acceptComma = false);

// The word formatValue writes for levels beyond every bound: "INF" with an
// optional sign (case ignored, leading white space skipped), not followed by a
// letter. Stores the signed infinity and, when used is given, the count of
// characters consumed.
bool parseInfinityWord(std::string_view text, double& value, std::size_t* used = nullptr);

// parseNumber of the whole text: only white space may surround the number.
bool parseWholeNumber(std::string_view text, double& value, bool acceptComma = false);

// "INF" / "-INF" (also for NaN); "*[+]Nf" chooses N decimals less one per decade
// from 10 up; any other pattern is used as for formatNumber. A result whose
// digits are all 0 loses its sign.
std::string formatValue(double x, std::string_view pattern);

// "-INF" below -179.9 (and for NaN); otherwise formatValue with "%+.<d>f" when
// style is 1, else "*+<d>f".
std::string formatValueSignificant(float x, int decimals, int style);

// The decibel readout: formatValueSignificant(x, 2, 1), so 1.25 reads +1.25.
std::string formatDecibelValue(float x);

// Rounds towards the shown digits first (down with roundDown, else up), drops
// decimals as the value reaches 10, 100, ... unless fixedDecimals is 1, then
// formats as formatValueSignificant(v, decimals, 1).
std::string formatSignificant(float x, bool roundDown, int decimals, int fixedDecimals);

// Hz with three decimals below 100, two below 1000, one below 10000, else none.
std::string formatFrequencyValue(float x);

// Three significant digits: "0.500 ms", "12.3 ms", "250 ms" below one second,
// "1.50 sec" from 1000 ms on.
std::string formatTime(float milliseconds);

// Note number (69 = A4) to "A4 +00": name, octave, cents.
std::string noteNameFromPitch(float noteNumber);

// "A4", "C#5 -50", "Bb" (octave 4) to log2 of the frequency in Hz; false when the
// text does not start (after blanks) with a note letter A to G.
bool parseNoteName(std::string_view text, float& log2Frequency);
