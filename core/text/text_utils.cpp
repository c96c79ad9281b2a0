#include "core/text/text_utils.h"

#include "platform/files.h"

#include <climits>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

char charAt(std::string_view s, std::size_t i) { return i < s.size() ? s[i] : '\0'; }

} // namespace

std::string abbreviateParameterName(std::string_view text, unsigned maxLength)
{
    std::string s(text);
    if (maxLength == 0 || s.size() <= maxLength)
        return s;
    const auto fits = [&] { return s.size() <= maxLength; };

    s = replaceAll(s, "High ", "Hi");
    s = replaceAll(s, "Low ", "Lo");
    if (fits())
        return s;

    static const char* const filterNames[][2] = {{"HiPass", "HP"},   {"HiShelf", "HS"}, {"HiCut", "HC"},
                                                 {"LoPass", "LP"},   {"LoShelf", "LS"}, {"LoCut", "LC"},
                                                 {"Band Pass", "BP"}};
    for (const auto& pair : filterNames)
        s = replaceAll(s, pair[0], pair[1]);
    if (fits())
        return s;

    static const char* const words[][2] = {
        {"Filter", "Fil"}, {"Frequency", "Freq"}, {"Delay", "Del"},   {"Reverb", "Rev"},
        {"Effect", "FX"},  {"Threshold", "Thresh"}, {"Attack", "Att"}, {"Release", "Rel"},
        {"Decay", "Dcy"},  {"Crossover", "Cross"},  {"Side Chain", "SC"}};
    for (const auto& pair : words) {
        s = replaceAll(s, pair[0], pair[1]);
        if (fits())
            return s;
    }

    for (char d = '0'; d <= '8'; ++d)
        s = replaceAll(s, std::string{' ', d}, std::string{d});
    if (fits())
        return s;

    // The word before a number keeps only its capital: "Band2" becomes "B2".
    for (long pos = static_cast<long>(s.size()) - 1; pos >= 0;) {
        long digit = pos;
        while (digit >= 0 && !isDigit(s[static_cast<std::size_t>(digit)]))
            --digit;
        if (digit < 0)
            break;
        long runStart = digit;
        while (runStart > 0 && isDigit(s[static_cast<std::size_t>(runStart - 1)]))
            --runStart;
        if (runStart == 0)
            break;
        const long j = runStart - 1;
        long u = j;
        while (u >= 0 && !isUpper(s[static_cast<std::size_t>(u)]))
            --u;
        if (u < 0)
            break;
        if (u != j) {
            s.erase(static_cast<std::size_t>(u + 1), static_cast<std::size_t>(j - u));
            if (fits())
                return s;
        }
        pos = u - 1;
    }

    const std::string spaced = s;
    s = replaceAll(s, " ", "");
    if (fits())
        return s;

    // Initials of every word but the last, which stays whole.
    std::string result;
    std::string lastWord;
    for (std::size_t i = 0; i < spaced.size();) {
        if (spaced[i] == ' ') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < spaced.size() && spaced[i] != ' ')
            ++i;
        const std::string_view word(spaced.data() + start, i - start);
        if (i < spaced.size()) {
            result += word[0];
            for (std::size_t k = 1; k < word.size() && (isDigit(word[k]) || isUpper(word[k])); ++k)
                result += word[k];
        } else {
            lastWord = word;
        }
    }
    long initials = static_cast<long>(result.size());
    result += lastWord;

    if (result.size() > maxLength && result.size() >= 2 && !isDigit(result[0]) && isDigit(result[1])) {
        result.erase(0, 1);
        --initials;
    }
    if (result.size() > maxLength && initials >= 0) {
        result.resize(static_cast<std::size_t>(initials));
        for (char c : lastWord) {
            if (result.size() >= maxLength)
                break;
            if (std::string_view("eyuioa()-").find(c) == std::string_view::npos)
                result += c;
        }
    }
    if (result.size() > maxLength)
        result.resize(maxLength);
    return result;
}

std::int32_t compareNoCase(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto ca = static_cast<signed char>(lower(a[i]));
        const auto cb = static_cast<signed char>(lower(b[i]));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

std::int32_t compareNatural(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    for (;;) {
        char ca = charAt(a, i), cb = charAt(b, j);
        if (isDigit(ca)) {
            while (isSpace(cb))
                cb = charAt(b, ++j);
        } else if (isDigit(cb)) {
            while (isSpace(ca))
                ca = charAt(a, ++i);
        }
        if (isDigit(ca) && isDigit(cb)) {
            while (ca == '0')
                ca = charAt(a, ++i);
            while (cb == '0')
                cb = charAt(b, ++j);
            // The longer run is the larger number; at equal length the first differing digit decides.
            std::int32_t bias = 0;
            for (;;) {
                const bool da = isDigit(ca), db = isDigit(cb);
                if (!da && !db)
                    break;
                if (!da)
                    return -1;
                if (!db)
                    return 1;
                if (bias == 0 && ca != cb)
                    bias = ca < cb ? -1 : 1;
                ca = charAt(a, ++i);
                cb = charAt(b, ++j);
            }
            if (bias != 0)
                return bias;
            continue;
        }
        const auto la = static_cast<unsigned char>(lower(ca));
        const auto lb = static_cast<unsigned char>(lower(cb));
        if (la == 0 && lb == 0)
            return 0;
        if (la != lb)
            return la < lb ? -1 : 1;
        ++i;
        ++j;
    }
}

std::int32_t stripSortPrefix(std::string& name)
{
    if (name.empty() || name[0] != '_')
        return 10000;
    std::size_t i = 1;
    long long number = 0;
    for (; i < name.size() && isDigit(name[i]); ++i)
        number = std::min(number * 10 + (name[i] - '0'), static_cast<long long>(INT32_MAX));
    while (i < name.size() && (name[i] == ' ' || name[i] == '\t'))
        ++i;
    name.erase(0, i);
    return static_cast<std::int32_t>(number);
}

std::string toCrLf(std::string_view text)
{
    text = text.substr(0, text.find('\0'));
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string readTextFile(const std::string& path)
{
    std::string bytes;
    readFileBytes(path, bytes);
    return bytes;
}

std::string readLine(std::istream& in)
{
    std::string line;
    bool extracted = false;
    for (;;) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof())
            break;
        extracted = true;
        if (c == '\n')
            break;
        if (c == '\r') {
            if (in.peek() == '\n')
                in.get();
            break;
        }
        line += static_cast<char>(c);
    }
    if (extracted && in.fail() && !in.bad())
        in.clear(in.rdstate() & ~std::ios::failbit);
    return line;
}

void splitString(std::string_view text, char separator, std::vector<std::string>& fields)
{
    fields.clear();
    if (text.empty())
        return;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            fields.emplace_back(text.substr(start));
            return;
        }
        fields.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::string replaceAll(std::string_view text, std::string_view search, std::string_view replacement)
{
    if (search.empty())
        return std::string(text);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t found = text.find(search, start);
        if (found == std::string_view::npos)
            break;
        out.append(text.substr(start, found - start));
        out.append(replacement);
        start = found + search.size();
    }
    out.append(text.substr(start));
    return out;
}

std::string trimWhitespace(std::string_view text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}
