// Paths of the build tree (Linux paths) as a program under Wine names them.
#pragma once

#include <string>
#include <string_view>

namespace pdt::testing {

// "/a/b" -> "Z:\a\b": Wine shows the Linux root as drive Z:. Wide by default,
// WinePath<char> for the ANSI calls. Byte by byte: the build tree's paths are ASCII.
template <class Char = wchar_t>
std::basic_string<Char> WinePath(std::string_view unixPath) {
    std::basic_string<Char> path = {Char('Z'), Char(':')};
    for (char c : unixPath) path += c == '/' ? Char('\\') : static_cast<Char>(c);
    return path;
}

}  // namespace pdt::testing
