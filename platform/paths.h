#pragma once
// Path text helpers. Paths are UTF-8 with '/' as the separator; where a path is
// taken apart, '\' counts as a separator too, so paths written on Windows parse.
#include <string>
#include <string_view>

constexpr char pathSeparator = '/';

inline bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// folder + "/" + name; no separator is added after an empty folder or one that
// already ends with a separator.
std::string joinPath(std::string_view folder, std::string_view name);

// The folder with a separator at its end; "" stays "".
std::string withTrailingSeparator(std::string_view folder);

// Everything from the last "." on removed (the dot may lie in a folder name).
std::string removeExtension(std::string_view name);

// The file name's extension with its dot ("" when the file name has none).
std::string getFileExtension(std::string_view path);

// The file name without folder and extension.
std::string getFileBaseName(std::string_view path);

// The folder part including its final separator ("" when there is none).
std::string getFolderPart(std::string_view path);

// The file name part (after the last separator).
std::string getFileName(std::string_view path);

// "Knob.png" -> "Knob_2x.png"; a name without a dot gets "_2x" appended.
std::string makeHiResName(std::string_view name);

bool fileExists(const std::string& path);       // a regular file (or a link to one)
bool directoryExists(const std::string& path);

// Creates the folder and every missing parent; true when the folder exists afterwards.
// A relative path without any '/' fails unless it already exists. Only '/'
// separates folders here: '\' is an ordinary file-name character for the system.
bool createDirectories(const std::string& path);
