/*
 * Splits the program's argument list into profile identifiers and an optional display name by
 * trying each entry as a strict integer, and joins identifiers into one text for the log.
 */
#include "utilities_app/command_line.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "utilities_app/utility_log.h"

namespace vlutilities {

namespace {

// Trims white space, then requires nothing but digits after an optional sign, so " +12 " gives 12,
// while "12a", "-" and an empty entry give nothing and can serve as the display name.
std::optional<int> whole_integer(std::string const& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end) return std::nullopt;
    const std::string core = text.substr(begin, end - begin);
    std::size_t digits = (core[0] == '+' || core[0] == '-') ? 1 : 0;
    if (digits == core.size()) return std::nullopt;
    for (std::size_t i = digits; i < core.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(core[i]))) return std::nullopt;
    // strtoll reports overflow through errno and leaves it alone on success, so an old value must
    // be cleared first.
    errno = 0;
    const long long value = std::strtoll(core.c_str(), nullptr, 10);
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return static_cast<int>(value);
}

}  // namespace

DownloadArguments parseDownloadArguments(std::vector<std::string> const& arguments) {
    DownloadArguments result;
    // Path, mode word and two more entries are the least accepted: one identifier without a name
    // is refused, two identifiers pass.
    if (arguments.size() < 4) {
        vl_log("Incorrect arguments provided");
        result.display_name = "Error";
        return result;
    }
    result.valid = true;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (const auto id = whole_integer(arguments[i])) {
            result.identifiers.push_back(*id);
        } else {
            result.display_name = arguments[i];
            break;
        }
    }
    vl_log("Setup for profiles: %s", joinedIdentifiers(result.identifiers).c_str());
    return result;
}

std::string joinedIdentifiers(std::vector<int> const& identifiers) {
    std::string out;
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
        if (i) out += '+';
        out += std::to_string(identifiers[i]);
    }
    return out;
}

}  // namespace vlutilities
