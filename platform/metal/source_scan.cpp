#include "platform/metal/source_scan.h"

#include <algorithm>
#include <cctype>

namespace platform::metal {

std::size_t line_of(std::string_view text, std::size_t offset)
{
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

bool is_identifier(std::string_view s)
{
    if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
        return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::vector<std::string> split_params(std::string_view list)
{
    std::vector<std::string> out;
    int angle = 0, square = 0, paren = 0;
    std::string cur;
    for (char c : list) {
        if (c == '<') ++angle;
        else if (c == '>') --angle;
        else if (c == '[') ++square;
        else if (c == ']') --square;
        else if (c == '(') ++paren;
        else if (c == ')') --paren;
        if (c == ',' && angle == 0 && square == 0 && paren == 0) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!trim(cur).empty() || !out.empty())
        out.push_back(cur);
    return out;
}

std::size_t closing_paren(std::string_view text, std::size_t open)
{
    int depth = 1;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

std::string join(const std::vector<std::string>& t, std::size_t from, std::size_t to)
{
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (!out.empty())
            out += ' ';
        out += t[i];
    }
    return out;
}

}  // namespace platform::metal
