/*
 * Stateless character scans that cut kernel signatures into lists, pieces and words without a real
 * parser. A caller finds the end of a list with closing_paren, cuts it with split_params and takes
 * each piece apart with declaration_words; join puts words back into one spelling. None of them
 * recognises comments or literals.
 */
#include "platform/metal/source_scan.h"

#include <algorithm>
#include <cctype>

namespace platform::metal {

// Counts the line breaks before the offset, which must not exceed the text's size. A line break
// itself belongs to the line it ends.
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
    // A comma splits only when all three depths are zero, so "texture2d<float, access::read> t"
    // stays one piece.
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
    // After a comma the last piece is kept even when blank: "a," gives two pieces, and the caller
    // sees the empty one.
    if (!trim(cur).empty() || !out.empty())
        out.push_back(cur);
    return out;
}

std::size_t closing_paren(std::string_view text, std::size_t open)
{
    // Starts at 1 for the "(" before open. "[[buffer(0)]]" raises it to 2 and back.
    int depth = 1;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

std::vector<std::string> declaration_words(std::string_view s)
{
    std::vector<std::string> out;
    std::string word;
    // Does nothing without a pending word, so runs of blanks yield no empty words.
    auto flush = [&] {
        if (!word.empty())
            out.push_back(word);
        word.clear();
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '[' && i + 1 < s.size() && s[i + 1] == '[') {
            flush();
            const auto end = s.find("]]", i);
            if (end == std::string_view::npos) {
                out.push_back("[[");
                return out;
            }
            std::string attr;
            for (char a : s.substr(i, end + 2 - i))
                if (!std::isspace(static_cast<unsigned char>(a)))
                    attr += a;
            out.push_back(attr);
            // Moves to the second "]"; the loop's increment then steps past it.
            i = end + 1;
        } else if (c == '*' || c == '&' || c == '<' || c == '>' || c == ',') {
            flush();
            out.push_back(std::string(1, c));
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            flush();
        } else {
            word += c;
        }
    }
    flush();
    return out;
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
