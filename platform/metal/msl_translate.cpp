/*
 * Finds the Metal kernels in a source text and replaces each header, from "kernel" to the opening
 * brace, with an OpenCL one, copying the text in between unchanged. translate_metal_source drives
 * the work: a mask rules out matches in comments and literals, the scan helpers cut out the
 * parameter list, and translate_param turns each piece into an OpenCL declaration plus a binding
 * record. The bindings let a dispatcher map Metal indices to OpenCL argument positions. Whatever
 * does not fit an accepted form goes through fail, which throws, so a caller gets a complete
 * translation or none.
 */
#include "platform/metal/msl_translate.h"

#include "platform/metal/source_scan.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

namespace platform::metal {

namespace {

// Turns the offset into a line number for the message. Parameter errors pass the offset of their
// kernel, so they report the line where the kernel starts, even when the parameter stands on a
// later line.
[[noreturn]] void fail(std::string_view text, std::size_t offset, const std::string& message)
{
    throw translation_error("program_source:" + std::to_string(line_of(text, offset)) + ": error: " + message);
}

// Bytes a kernel reads for a value parameter of this type (OpenCL layout).
std::size_t value_size(const std::string& type)
{
    // Keys are spelled as join writes them, with single spaces, which is why "unsigned int" can be
    // found. Three-component vectors take 16 bytes, the same as four-component ones.
    static const std::map<std::string, std::size_t> sizes = {
        {"bool", 1},    {"char", 1},    {"uchar", 1},   {"short", 2},   {"ushort", 2},  {"half", 2},
        {"int", 4},     {"uint", 4},    {"unsigned int", 4}, {"float", 4},
        {"char2", 2},   {"uchar2", 2},  {"char4", 4},   {"uchar4", 4},  {"short2", 4},  {"ushort2", 4},
        {"int2", 8},    {"uint2", 8},   {"float2", 8},  {"half2", 4},   {"half4", 8},
        {"int3", 16},   {"uint3", 16},  {"float3", 16}, {"int4", 16},   {"uint4", 16},  {"float4", 16},
    };
    const auto it = sizes.find(type);
    // No listed type has size 0, so 0 can stand for "not supported"; translate_param turns it into
    // an error.
    return it == sizes.end() ? 0 : it->second;
}

bool attribute_index(const std::string& attr, const std::string& prefix, std::size_t& index)
{
    // The attribute arrives with its blanks removed, so plain prefix and suffix comparison is
    // enough. For "[[buffer(12)]]" the prefix takes 9 characters and ")]]" takes 3, leaving "12".
    if (attr.rfind(prefix, 0) != 0 || attr.size() < prefix.size() + 3 || attr.substr(attr.size() - 3) != ")]]")
        return false;
    const std::string digits = attr.substr(prefix.size(), attr.size() - prefix.size() - 3);
    // Six digits at most keep std::stoul from overflowing. The index is written only once all
    // checks have passed.
    if (digits.empty() || digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    index = static_cast<std::size_t>(std::stoul(digits));
    return true;
}

// Texture dimension of "textureNd<...>" or "mtl_texture_Nd_sample<...>" / "_read<...>", else 0.
int texture_dims(const std::vector<std::string>& t, std::size_t end)
{
    // The shortest texture type is four words, such as "texture2d", "<", "float", ">". Testing the
    // length first keeps the indexing below in range.
    if (end < 4 || t[1] != "<" || t[end - 1] != ">")
        return 0;
    const std::string& w = t[0];
    const std::string inner = join(t, 2, end - 1);
    if (w.size() == 9 && w.rfind("texture", 0) == 0 && w[8] == 'd' && w[7] >= '1' && w[7] <= '3') {
        // A writable texture counts as no texture here, so translate_param goes on to its buffer
        // checks and rejects the parameter there.
        if (inner.find("access::write") != std::string::npos || inner.find("access::read_write") != std::string::npos)
            return 0;
        return w[7] - '0';
    }
    if (w.rfind("mtl_texture_", 0) == 0 && w.size() >= 14 && w[12] >= '1' && w[12] <= '3' &&
        (w.substr(13) == "d_sample" || w.substr(13) == "d_read"))
        return w[12] - '0';
    return 0;
}

// The texel type of a sampled texture, as the OpenCL texture buffers name it:
// the alias's element type; for "textureNd<S, ...>" four channels of S
// (float4, or uchar4 for uint).
std::string texel_type(const std::vector<std::string>& t, std::size_t end)
{
    const std::string inner = t[2];
    // With end equal to 4 the brackets hold exactly one word, the alias's element type.
    if (t[0].rfind("mtl_texture_", 0) == 0 && end == 4)
        return inner == "uint4" ? "uchar4" : inner;
    return inner == "uint" ? "uchar4" : "float4";
}

struct translated_param {
    parameter_binding binding;
    std::string opencl; // empty for the thread position
};

// Reads a parameter from its end: attribute last, name before it, type words in front. The forms
// are tried in the order thread position, texture, buffer, and what matches none of them ends in
// an error. The offset serves only for messages.
translated_param translate_param(const std::string& piece, std::string_view text, std::size_t at)
{
    const auto t = declaration_words(piece);
    const std::string shown = trim(piece);
    if (t.size() < 3 || t.back().rfind("[[", 0) != 0)
        fail(text, at, "kernel parameter '" + shown + "' needs a binding attribute");
    const std::string& attr = t.back();
    // Index of the name, so t[0..end) is the type. "device float4* frame [[buffer(0)]]" has five
    // words and end is 3.
    const std::size_t end = t.size() - 2;
    translated_param out;
    out.binding.name = t[end];
    if (!is_identifier(out.binding.name))
        fail(text, at, "unsupported kernel parameter '" + shown + "'");

    if (attr == "[[thread_position_in_grid]]") {
        if (join(t, 0, end) != "uint2")
            fail(text, at, "the thread position must be uint2 in '" + shown + "'");
        out.binding.kind = parameter_binding::thread_position;
        return out;
    }
    if (const int dims = texture_dims(t, end)) {
        if (!attribute_index(attr, "[[texture(", out.binding.index))
            fail(text, at, "texture parameter '" + shown + "' needs [[texture(n)]]");
        out.binding.kind = parameter_binding::texture;
        out.opencl = "vl_texture_" + std::to_string(dims) + "d_" + texel_type(t, end) + " " + out.binding.name;
        return out;
    }
    if (!attribute_index(attr, "[[buffer(", out.binding.index))
        fail(text, at, "kernel parameter '" + shown + "' needs [[buffer(n)]]");
    const std::string& space = t[0];
    if (space != "device" && space != "constant")
        fail(text, at, "unsupported kernel parameter '" + shown + "'");
    std::size_t i = 1;
    bool is_const = false;
    // A const is recognised only directly after the address space.
    if (i < end && t[i] == "const") {
        is_const = true;
        ++i;
    }
    // At least one type word and the "*" or "&" must remain.
    if (end < i + 2)
        fail(text, at, "unsupported kernel parameter '" + shown + "'");
    const std::string type = join(t, i, end - 1);
    const std::string& declarator = t[end - 1];
    if (declarator == "*") {
        // A pointer's element type must be a single identifier, so "unsigned int" is accepted for
        // a constant reference but not here.
        if (!is_identifier(type) || type == "bool")
            fail(text, at, "unsupported buffer type in '" + shown + "'");
        out.binding.kind = parameter_binding::buffer_pointer;
        // A constant pointer gets const whether or not the source wrote it: "constant float*
        // table" becomes "__constant const float* table".
        out.opencl = (space == "device" ? "__global " : "__constant ") + std::string(is_const || space == "constant" ? "const " : "") +
                     type + "* " + out.binding.name;
        return out;
    }
    if (declarator == "&" && space == "constant") {
        const std::size_t size = value_size(type);
        if (size == 0)
            fail(text, at, "unsupported constant type in '" + shown + "'");
        out.binding.kind = parameter_binding::buffer_value;
        out.binding.value_size = size;
        // OpenCL C does not allow bool as a kernel argument; uchar has the one byte that
        // value_size gives for bool.
        out.opencl = (type == "bool" ? std::string("uchar") : type) + " " + out.binding.name;
        return out;
    }
    fail(text, at, "unsupported kernel parameter '" + shown + "'");
}

// Marks the characters inside comments and string or character literals, which
// the compiler never reads as code.
std::vector<bool> outside_code(const std::string& text)
{
    std::vector<bool> mask(text.size(), false);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        std::size_t end = i + 1;
        if (c == '/' && next == '/') {
            end = text.find('\n', i);
            if (end == std::string::npos)
                end = text.size();
        } else if (c == '/' && next == '*') {
            end = text.find("*/", i + 2);
            end = end == std::string::npos ? text.size() : end + 2;
        } else if (c == '"' || c == '\'') {
            end = i + 1;
            // A backslash skips the character after it, so an escaped quote does not end the
            // literal. A line break does, which limits a lone apostrophe to its own line.
            while (end < text.size() && text[end] != c && text[end] != '\n')
                end += text[end] == '\\' ? 2 : 1;
            // The backslash step can land beyond the text, hence the clamp before the mask is
            // filled.
            end = std::min(end + 1, text.size());
        } else {
            ++i;
            continue;
        }
        std::fill(mask.begin() + static_cast<long>(i), mask.begin() + static_cast<long>(end), true);
        i = end;
    }
    return mask;
}

}  // namespace

translated_library translate_metal_source(std::string_view source)
{
    translated_library out;
    const std::regex pattern(R"(kernel void\s+(\w+)\s*\()");
    const std::string text(source);
    const std::vector<bool> ignored = outside_code(text);
    // Everything before this offset has already been emitted or replaced. A match that starts
    // earlier lies inside a header already handled and is skipped.
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const auto start = static_cast<std::size_t>(m.position(0));
        if (start < copied || ignored[start])
            continue;
        // "__kernel void" and other longer words are not Metal kernels.
        if (start > 0 && (std::isalnum(static_cast<unsigned char>(text[start - 1])) || text[start - 1] == '_'))
            continue;
        const std::string name = m[1].str();
        // The match includes the "(", so this is the offset just after it, as closing_paren
        // expects.
        const std::size_t open = start + static_cast<std::size_t>(m.length(0));
        const std::size_t close = closing_paren(text, open);
        if (close == std::string::npos)
            fail(text, start, "kernel '" + name + "': parameter list is not closed");
        std::size_t brace = close + 1;
        while (brace < text.size() && std::isspace(static_cast<unsigned char>(text[brace])))
            ++brace;
        if (brace >= text.size() || text[brace] != '{')
            fail(text, start, "kernel '" + name + "' has no body");
        // Preprocessor conditions are not evaluated, so a name may occur once in the whole text,
        // whichever branch holds it.
        if (out.functions.count(name))
            fail(text, start, "redefinition of kernel '" + name + "'");

        std::vector<parameter_binding> bindings;
        std::vector<std::string> params;
        std::string position;
        // Buffers and textures are numbered separately: buffer 0 and texture 0 may coexist, while
        // a pointer and a constant reference may not share an index.
        std::set<std::size_t> buffers, textures;
        // Counts only parameters that stay in the signature. The thread position becomes a local
        // and takes no number, so later parameters move up by one.
        unsigned opencl_index = 0;
        for (const auto& piece : split_params(std::string_view(text).substr(open, close - open))) {
            translated_param p = translate_param(piece, text, start);
            if (p.binding.kind == parameter_binding::thread_position) {
                if (!position.empty())
                    fail(text, start, "kernel '" + name + "' has two thread positions");
                position = p.binding.name;
            } else {
                auto& used = p.binding.kind == parameter_binding::texture ? textures : buffers;
                if (!used.insert(p.binding.index).second)
                    fail(text, start, "kernel '" + name + "' binds index " + std::to_string(p.binding.index) + " twice");
                p.binding.opencl_index = opencl_index++;
                params.push_back(p.opencl);
            }
            bindings.push_back(p.binding);
        }

        std::string signature = "__kernel void " + name + "(";
        for (std::size_t i = 0; i < params.size(); ++i)
            signature += (i ? ", " : "") + params[i];
        signature += ")";
        // The new signature is a single line, so the header's line breaks are put back before the
        // brace. Compiler messages about the body then still give the source's line numbers.
        const auto newlines = std::count(text.begin() + static_cast<long>(start), text.begin() + static_cast<long>(brace), '\n');
        signature += std::string(static_cast<std::size_t>(newlines), '\n');
        signature += "{";
        if (!position.empty())
            signature += " const uint2 " + position + " = (uint2)((uint)get_global_id(0), (uint)get_global_id(1));";

        out.opencl_source += text.substr(copied, start - copied) + signature;
        // The signature brought its own "{", so copying resumes after the original one.
        copied = brace + 1;
        out.functions.emplace(name, std::move(bindings));
    }
    // The rest after the last kernel; without any kernel this is the whole text, unchanged.
    out.opencl_source += text.substr(copied);
    return out;
}

}  // namespace platform::metal
