/*
 * Turns kernels written once in marker form into an OpenCL text and a Metal text, and reads
 * finished texts back to compare them. On the way out, generate_dialects feeds each source through
 * rewrite_file, which parses every marker into Param values and prints those in both dialects; one
 * name set spans all the sources. On the way back, check_dialects scans both texts into
 * KernelSignature lists with parsers separate from the marker parser, then compares them pair by
 * pair. Rewriting stops at the first error, while scanning gathers the parameter errors of all
 * kernels and throws them together.
 */
#include "gpu/kernelgen/kernel_signature.h"

#include "platform/metal/source_scan.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <stdexcept>

namespace velmora_kernelgen {

namespace {

using platform::metal::closing_paren;
using platform::metal::is_identifier;
using platform::metal::join;
using platform::metal::line_of;
using platform::metal::split_params;
using platform::metal::trim;

// In all three patterns group 1 is the kernel name and the match ends just after the opening
// parenthesis, so position plus length is the offset of the first character of the parameter list.
// Callers hand that offset to closing_paren.
const char* const opencl_pattern = R"(__kernel void\s+(\w+)\s*\()";
// With no word boundary in front, this also matches inside "__kernel void", which lets
// rewrite_file catch literal signatures of both dialects with one search. It is case-sensitive, so
// the KERNEL marker does not match.
const char* const metal_pattern = R"(kernel void\s+(\w+)\s*\()";
// The word boundary keeps a longer identifier that merely ends in KERNEL from being taken for a
// marker.
const char* const marker_pattern = R"(\bKERNEL[ \t]+void\s+(\w+)\s*\()";

// Words of a parameter declaration (see declaration_words); an attribute
// without its closing "]]" is an error here.
std::vector<std::string> tokens(const std::string& s)
{
    std::vector<std::string> out = platform::metal::declaration_words(s);
    if (!out.empty() && out.back() == "[[")
        throw std::runtime_error("unterminated attribute in \"" + s + "\"");
    return out;
}

// Restricts marker parameters only; the parsers of the finished texts take any single word as a
// buffer's element type and leave it to the comparison to find differences.
const std::set<std::string> buffer_elements = {"float4", "float2", "float", "uchar4", "uint4", "uint", "int"};
// Texel names accepted after the "vl_texture_Nd_" prefix when OpenCL text is scanned.
const std::set<std::string> texel_types = {"float", "float4", "uchar4"};

// Both spellings of the unsigned type give one kind, so "uint" in one text equals "unsigned int"
// in the other. On an unknown type it returns false and leaves `kind` as it was.
bool scalar_kind(const std::string& type, ParamKind& kind)
{
    if (type == "uint" || type == "unsigned int") kind = ParamKind::uint_value;
    else if (type == "int") kind = ParamKind::int_value;
    else if (type == "float") kind = ParamKind::float_value;
    else if (type == "float2") kind = ParamKind::float2_value;
    else if (type == "float4") kind = ParamKind::float4_value;
    else if (type == "bool") kind = ParamKind::bool_value;
    else return false;
    return true;
}

// Marker parameter: "global [const] T* name", "[const] uint|unsigned int|int|float|float2|float4|bool name",
// "texture1d<float|float4> name", "texture2d<uchar4> name", "texture3d<float4> name".
Param parse_marker_param(const std::string& text)
{
    const auto t = tokens(text);
    if (t.size() < 2)
        throw std::runtime_error("parameter \"" + trim(text) + "\" needs a type and a name");
    Param p;
    p.name = t.back();
    if (!is_identifier(p.name))
        throw std::runtime_error("parameter \"" + trim(text) + "\" has no name");
    // rewrite_file puts its own `pos` into every kernel, as a last parameter in Metal and as a
    // local constant in OpenCL, so a parameter of that name would clash with it.
    if (p.name == "pos")
        throw std::runtime_error("parameter name \"pos\" is reserved for the thread position");
    std::size_t i = 0;
    // Index of the name, so the words before it are the type. For "global const float4* src" the
    // words are global, const, float4, * and src: end is 4, i is 2 after the const, and i + 2 ==
    // end proves that nothing else stands between.
    const std::size_t end = t.size() - 1;
    if (t[0] == "global") {
        p.kind = ParamKind::buffer;
        i = 1;
        if (i < end && t[i] == "const") {
            p.is_const = true;
            ++i;
        }
        if (i + 2 != end || t[i + 1] != "*" || !buffer_elements.count(t[i]))
            throw std::runtime_error("buffer parameter \"" + trim(text) +
                                     "\" must read global [const] T* name, T one of float4 float2 float uchar4 uint4 uint int");
        p.element = t[i];
        return p;
    }
    if (t[0].rfind("texture", 0) == 0) {
        // A word such as "texture3d" has nine characters, with the digit at index 7 and the 'd' at
        // index 8. With "<", the texel type, ">" and the name after it, the name must be word 4.
        const std::string& word = t[0];
        if (word.size() != 9 || word[8] != 'd' || word[7] < '1' || word[7] > '3' || end != 4 || t[1] != "<" || t[3] != ">")
            throw std::runtime_error("texture parameter \"" + trim(text) + "\" must read textureNd<T> name");
        p.kind = ParamKind::texture;
        p.dims = word[7] - '0';
        p.element = t[2];
        // Dimension and texel type are only valid as a pair: texture2d<float4> fails here although
        // both halves occur in other allowed textures.
        const bool ok = (p.dims == 1 && (p.element == "float" || p.element == "float4")) ||
                        (p.dims == 2 && p.element == "uchar4") || (p.dims == 3 && p.element == "float4");
        if (!ok)
            throw std::runtime_error("texture parameter \"" + trim(text) +
                                     "\": the textures are texture1d<float>, texture1d<float4>, texture2d<uchar4>, texture3d<float4>");
        return p;
    }
    if (t[0] == "const")
        i = 1; // a scalar is read-only in both dialects anyway
    // The type words are joined again because "unsigned int" is two of them. A lone "const x"
    // leaves nothing to join and ends as an unknown type.
    if (!scalar_kind(join(t, i, end), p.kind))
        throw std::runtime_error("parameter \"" + trim(text) + "\" has an unknown type");
    return p;
}

// OpenCL C does not allow bool as a kernel argument type, hence the DEVICE_BOOL name, which
// parse_opencl_param maps back to bool_value. Buffers and textures would give an empty string;
// opencl_param handles them before calling this.
std::string opencl_scalar(ParamKind k)
{
    switch (k) {
    case ParamKind::uint_value: return "unsigned int";
    case ParamKind::int_value: return "int";
    case ParamKind::float_value: return "float";
    case ParamKind::float2_value: return "float2";
    case ParamKind::float4_value: return "float4";
    case ParamKind::bool_value: return "DEVICE_BOOL";
    default: return {};
    }
}

// Metal takes a real bool; the other scalar spellings are the same in both dialects.
std::string metal_scalar(ParamKind k)
{
    return k == ParamKind::bool_value ? "bool" : opencl_scalar(k);
}

// A texture becomes a single type word, for example "vl_texture_3d_float4 lut", which
// parse_opencl_param takes apart again by character position. A new spelling here needs the same
// change there.
std::string opencl_param(const Param& p)
{
    switch (p.kind) {
    case ParamKind::buffer: return "__global " + std::string(p.is_const ? "const " : "") + p.element + "* " + p.name;
    case ParamKind::texture: return "vl_texture_" + std::to_string(p.dims) + "d_" + p.element + " " + p.name;
    default: return opencl_scalar(p.kind) + " " + p.name;
    }
}

// Buffers and scalars draw from one counter because Metal binds both through buffer indices, and
// the launch code numbers its arguments the same way. The texture has its own index space and is
// fixed at 0, which holds because a kernel has at most one. For a buffer, a uint and a texture the
// bindings are buffer(0), buffer(1) and texture(0).
std::string metal_param(const Param& p, int& buffer_index)
{
    switch (p.kind) {
    case ParamKind::buffer:
        return "device " + std::string(p.is_const ? "const " : "") + p.element + "* " + p.name + " [[buffer(" +
               std::to_string(buffer_index++) + ")]]";
    case ParamKind::texture:
        return "mtl_texture_" + std::to_string(p.dims) + "d_sample<" + p.element + "> " + p.name + " [[texture(0)]]";
    default:
        return "constant " + metal_scalar(p.kind) + "& " + p.name + " [[buffer(" + std::to_string(buffer_index++) + ")]]";
    }
}

// For a string of nothing but white space this returns all of it and trailing_space returns
// nothing, so the two never both claim the same characters.
std::string leading_space(const std::string& s)
{
    return s.substr(0, s.find_first_not_of(" \t\r\n") == std::string::npos ? s.size() : s.find_first_not_of(" \t\r\n"));
}

std::string trailing_space(const std::string& s)
{
    const auto last = s.find_last_not_of(" \t\r\n");
    return last == std::string::npos ? std::string() : s.substr(last + 1);
}

// Appends to `out` as it goes, so after a throw `out` may hold part of a file; generate_dialects
// then never returns it. `names` must be the same set for all files, since their kernels end up in
// one text.
void rewrite_file(const SourceFile& file, Dialects& out, std::set<std::string>& names)
{
    const std::string& text = file.text;
    auto where = [&](std::size_t offset) { return file.path + ":" + std::to_string(line_of(text, offset)) + ": "; };

    // Every kernel must go through the marker so that the check sees it in both dialects.
    {
        // The search runs over the raw text, so a literal signature inside a comment is refused as
        // well.
        const std::regex literal(metal_pattern);
        std::smatch m;
        if (std::regex_search(text, m, literal))
            throw std::runtime_error(where(static_cast<std::size_t>(m.position(0))) +
                                     "literal kernel signature; write \"KERNEL void " + m[1].str() + "(...)\" instead");
    }

    const std::regex marker(marker_pattern);
    // Offset of the first source character not yet written out; everything before it is already in
    // both outputs.
    std::size_t copied = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), marker); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const auto start = static_cast<std::size_t>(m.position(0));
        // The iterator resumes right after the previous opening parenthesis, so a match can lie
        // inside a parameter list that was already consumed. Handling it would copy backwards.
        if (start < copied)
            continue;
        const std::string name = m[1].str();
        const std::size_t open = start + static_cast<std::size_t>(m.length(0));
        const std::size_t close = closing_paren(text, open);
        if (close == std::string::npos)
            throw std::runtime_error(where(start) + "kernel " + name + ": parameter list is not closed");
        // Only white space may stand between the parameter list and the brace, so a prototype
        // ending in ";" is refused. The cast matters because std::isspace is undefined for
        // negative char values.
        std::size_t brace = close + 1;
        while (brace < text.size() && std::isspace(static_cast<unsigned char>(text[brace])))
            ++brace;
        if (brace >= text.size() || text[brace] != '{')
            throw std::runtime_error(where(start) + "kernel " + name + ": the body must follow the parameter list");
        // Fails for a repeat in the same file and also for a name that an earlier file already
        // used.
        if (!names.insert(name).second)
            throw std::runtime_error(where(start) + "kernel " + name + " is defined twice");

        // The pieces keep the white space around each parameter, which is reused below to preserve
        // the layout of the source.
        const auto pieces = split_params(text.substr(open, close - open));
        std::vector<Param> params;
        for (const auto& piece : pieces) {
            // The parameter parser knows neither file nor kernel, so its message is caught here
            // and thrown again with both in front.
            try {
                params.push_back(parse_marker_param(piece));
            } catch (const std::exception& e) {
                throw std::runtime_error(where(start) + "kernel " + name + ": " + e.what());
            }
        }
        // This also limits a kernel to one texture, because of two textures the first cannot be
        // last.
        for (std::size_t i = 0; i < params.size(); ++i)
            if (params[i].kind == ParamKind::texture && i + 1 != params.size())
                throw std::runtime_error(where(start) + "kernel " + name + ": the texture must be the last parameter");

        // For "KERNEL void copy(global const float4* src, uint w) {" the OpenCL text gets
        // "__kernel void copy(__global const float4* src, unsigned int w) {" and the Metal text
        // gets "kernel void copy(device const float4* src [[buffer(0)]], constant unsigned int& w
        // [[buffer(1)]], uint2 pos [[thread_position_in_grid]]) {".
        std::string cl = "__kernel void " + name + "(";
        std::string mtl = "kernel void " + name + "(";
        int buffer_index = 0;
        for (std::size_t i = 0; i < params.size(); ++i) {
            const std::string sep = i ? "," : "";
            cl += sep + leading_space(pieces[i]) + opencl_param(params[i]);
            mtl += sep + leading_space(pieces[i]) + metal_param(params[i], buffer_index);
        }
        // White space before the closing parenthesis is kept, so a parenthesis on its own line
        // stays there; white space before a comma is dropped.
        const std::string tail = pieces.empty() ? std::string() : trailing_space(pieces.back());
        cl += tail + ")";
        // The thread position comes after the marker parameters and takes no buffer index. A
        // kernel without parameters needs no comma before it.
        mtl += std::string(params.empty() ? "" : ", ") + "uint2 pos [[thread_position_in_grid]]" + tail + ")";
        // Everything after the closing parenthesis up to and including the brace.
        const std::string between = text.substr(close + 1, brace + 1 - (close + 1));

        // OpenCL passes no position parameter, so `pos` is declared as the first statement of the
        // body. It stays on the brace's line and adds no line break, which keeps line numbers
        // equal in the two outputs.
        out.opencl += text.substr(copied, start - copied) + cl + between + " const uint2 pos = kernel_xy();";
        out.metal += text.substr(copied, start - copied) + mtl + between;
        copied = brace + 1;
    }
    out.opencl += text.substr(copied);
    out.metal += text.substr(copied);
    // Without a final line break the next file would start on this file's last line, where a
    // trailing // comment or a preprocessor directive would swallow it. An empty file adds
    // nothing.
    if (!text.empty() && text.back() != '\n') {
        out.opencl += '\n';
        out.metal += '\n';
    }
}

// One signature as found in a finished text: `params` is the raw text between the parentheses, not
// yet split, and `line` is where the match starts.
struct Found {
    std::string name;
    std::string params;
    std::size_t line;
};

// Returns the kernels in text order, which check_dialects relies on to pair them. An unclosed list
// throws at once, because without its end there is nothing to parse; `dialect` only serves the
// message.
std::vector<Found> find_kernels(const std::string& text, const char* pattern, const char* dialect)
{
    std::vector<Found> out;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
        const auto& m = *it;
        const auto open = static_cast<std::size_t>(m.position(0) + m.length(0));
        const auto close = closing_paren(text, open);
        const auto line = line_of(text, static_cast<std::size_t>(m.position(0)));
        if (close == std::string::npos)
            throw std::runtime_error(std::string(dialect) + " text line " + std::to_string(line) + ": kernel " + m[1].str() +
                                     ": parameter list is not closed");
        out.push_back({m[1].str(), text.substr(open, close - open), line});
    }
    return out;
}

// Reads one parameter of finished OpenCL text, in the forms that opencl_param writes. A const in
// front of a scalar is not skipped here as it is for markers, so such a parameter is an error.
Param parse_opencl_param(const std::string& text)
{
    const auto t = tokens(text);
    if (t.size() < 2 || !is_identifier(t.back()))
        throw std::runtime_error("unrecognised parameter \"" + trim(text) + "\"");
    Param p;
    p.name = t.back();
    const std::size_t end = t.size() - 1;
    if (t[0] == "__global" || t[0] == "global") {
        std::size_t i = 1;
        p.kind = ParamKind::buffer;
        if (i < end && t[i] == "const") {
            p.is_const = true;
            ++i;
        }
        if (i + 2 != end || t[i + 1] != "*")
            throw std::runtime_error("unrecognised buffer parameter \"" + trim(text) + "\"");
        p.element = t[i];
        return p;
    }
    // vl_texture_Nd_T name: a texture held as a buffer (see generic_kernel).
    if (t[0].rfind("vl_texture_", 0) == 0) {
        // "vl_texture_" fills indices 0 to 10, so in "vl_texture_3d_float4" the digit is at 11,
        // "d_" at 12 and the texel type starts at 14. The size test comes first so that these
        // positions exist.
        const std::string& w = t[0];
        if (end != 1 || w.size() < 16 || w[11] < '1' || w[11] > '3' || w.substr(12, 2) != "d_" ||
            !texel_types.count(w.substr(14)))
            throw std::runtime_error("unrecognised texture parameter \"" + trim(text) + "\"");
        p.kind = ParamKind::texture;
        p.dims = w[11] - '0';
        p.element = w.substr(14);
        return p;
    }
    // Plain bool is refused before scalar_kind could accept it, since only DEVICE_BOOL is a valid
    // boolean argument in this dialect.
    const std::string type = join(t, 0, end);
    if (type == "DEVICE_BOOL") {
        p.kind = ParamKind::bool_value;
        return p;
    }
    if (type == "bool" || !scalar_kind(type, p.kind))
        throw std::runtime_error("unrecognised parameter \"" + trim(text) + "\"");
    return p;
}

// Metal parameter with its binding: kind 'b' buffer index, 't' texture index, 'p' thread position.
Param parse_metal_param(const std::string& text, char& binding, int& index)
{
    // A whole attribute counts as one word, so the shortest valid parameter has three: type, name
    // and attribute.
    const auto t = tokens(text);
    if (t.size() < 3 || t.back().rfind("[[", 0) != 0)
        throw std::runtime_error("parameter \"" + trim(text) + "\" has no binding attribute");
    const std::string attr = t.back();
    const std::size_t end = t.size() - 2; // the name
    Param p;
    p.name = t[end];
    if (!is_identifier(p.name))
        throw std::runtime_error("unrecognised parameter \"" + trim(text) + "\"");
    // Takes the number between the prefix and ")]]". In "[[buffer(12)]]" the prefix has 9 of the
    // 14 characters and the ending 3, which leaves the 2 digits "12". A number too large for int
    // makes std::stoi throw, and scan reports that like the other parameter errors.
    auto attr_index = [&](const std::string& prefix) {
        if (attr.rfind(prefix, 0) != 0 || attr.size() < prefix.size() + 3 || attr.substr(attr.size() - 3) != ")]]")
            throw std::runtime_error("parameter \"" + trim(text) + "\" has an unexpected binding " + attr);
        const std::string digits = attr.substr(prefix.size(), attr.size() - prefix.size() - 3);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            throw std::runtime_error("parameter \"" + trim(text) + "\" has an unexpected binding " + attr);
        index = std::stoi(digits);
    };
    // Handled first because this attribute carries no index; `index` keeps the caller's value.
    if (attr == "[[thread_position_in_grid]]") {
        if (join(t, 0, end) != "uint2")
            throw std::runtime_error("thread position \"" + trim(text) + "\" must be uint2");
        binding = 'p';
        return p;
    }
    if (t[0] == "device") {
        std::size_t i = 1;
        p.kind = ParamKind::buffer;
        if (i < end && t[i] == "const") {
            p.is_const = true;
            ++i;
        }
        if (i + 2 != end || t[i + 1] != "*")
            throw std::runtime_error("unrecognised buffer parameter \"" + trim(text) + "\"");
        p.element = t[i];
        binding = 'b';
        attr_index("[[buffer(");
        return p;
    }
    if (t[0] == "constant") {
        // In "constant unsigned int& w [[buffer(1)]]" the name is word 4 and "&" word 3, so words
        // 1 and 2 form the type. Requiring end to be at least 3 guarantees at least one type word.
        if (end < 3 || t[end - 1] != "&" || !scalar_kind(join(t, 1, end - 1), p.kind))
            throw std::runtime_error("unrecognised constant parameter \"" + trim(text) + "\"");
        binding = 'b';
        attr_index("[[buffer(");
        return p;
    }
    // mtl_texture_Nd_sample<T> name or textureNd<S, access::sample> name
    const std::string& word = t[0];
    // "mtl_texture_3d_sample" is 21 characters long, with the digit at index 12 and "d_sample"
    // from 13 on.
    const bool alias = word.size() == 21 && word.rfind("mtl_texture_", 0) == 0 && word.substr(13) == "d_sample";
    const bool plain = word.size() == 9 && word.rfind("texture", 0) == 0 && word[8] == 'd';
    if ((alias || plain) && end >= 4 && t[1] == "<" && t[end - 1] == ">") {
        const char d = alias ? word[12] : word[7];
        if (d < '1' || d > '3')
            throw std::runtime_error("unrecognised texture parameter \"" + trim(text) + "\"");
        // The plain Metal type must name its access mode; the alias has it in its name.
        if (plain && join(t, 2, end - 1).find("access::sample") == std::string::npos)
            throw std::runtime_error("texture parameter \"" + trim(text) + "\" must be sampled");
        p.kind = ParamKind::texture;
        p.dims = d - '0';
        if (alias)
            p.element = join(t, 2, end - 1);
        binding = 't';
        attr_index("[[texture(");
        return p;
    }
    throw std::runtime_error("unrecognised parameter \"" + trim(text) + "\"");
}

// Runs `parse` on each kernel found and keeps going after a failure, so one exception lists every
// kernel with a bad parameter list, one entry per kernel. A kernel whose parsing failed is still
// added half filled, but callers never see it because the collected errors are thrown before the
// return. An unclosed list is different: find_kernels throws and ends the scan.
template <typename Parse>
std::vector<KernelSignature> scan(const std::string& text, const char* pattern, const char* dialect, Parse parse)
{
    std::vector<KernelSignature> out;
    std::string errors;
    for (const auto& f : find_kernels(text, pattern, dialect)) {
        KernelSignature k;
        k.name = f.name;
        k.line = f.line;
        try {
            parse(f.params, k);
        } catch (const std::exception& e) {
            errors += std::string(dialect) + " text line " + std::to_string(f.line) + ": kernel " + f.name + ": " + e.what() + "\n";
        }
        out.push_back(std::move(k));
    }
    if (!errors.empty())
        throw std::runtime_error(errors);
    return out;
}

} // namespace

// check_dialects compares these strings, so whatever is left out here is not checked: const,
// element type and dimensions count for the kinds that have them, while parameter names are
// compared separately.
std::string describe(const Param& p)
{
    switch (p.kind) {
    case ParamKind::buffer: return "buffer<" + std::string(p.is_const ? "const " : "") + p.element + ">";
    case ParamKind::texture: return "texture" + std::to_string(p.dims) + "d<" + p.element + ">";
    case ParamKind::uint_value: return "uint";
    case ParamKind::int_value: return "int";
    case ParamKind::float_value: return "float";
    case ParamKind::float2_value: return "float2";
    case ParamKind::float4_value: return "float4";
    case ParamKind::bool_value: return "bool";
    }
    return "?";
}

// The outputs follow the order of `sources`, so both texts hold their kernels in the same order.
Dialects generate_dialects(const std::vector<SourceFile>& sources)
{
    Dialects out;
    std::set<std::string> names;
    for (const auto& s : sources) {
        if (s.text.find('\0') != std::string::npos)
            throw std::runtime_error(s.path + ": contains a NUL character");
        rewrite_file(s, out, names);
    }
    return out;
}

std::vector<KernelSignature> scan_opencl(const std::string& text)
{
    // Applies the same rule as rewrite_file, that the texture comes last, to text that may not
    // have come from it.
    return scan(text, opencl_pattern, "OpenCL", [](const std::string& list, KernelSignature& k) {
        const auto pieces = split_params(list);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            k.params.push_back(parse_opencl_param(pieces[i]));
            if (k.params.back().kind == ParamKind::texture && i + 1 != pieces.size())
                throw std::runtime_error("the texture must be the last parameter");
        }
    });
}

std::vector<KernelSignature> scan_metal(const std::string& text)
{
    return scan(text, metal_pattern, "Metal", [](const std::string& list, KernelSignature& k) {
        const auto pieces = split_params(list);
        // Buffer indices must run 0, 1, 2 and so on in parameter order, because the launch code
        // binds its arguments by counting. Bindings 0 and then 2 fail with "bound to buffer 2,
        // expected 1".
        int next_buffer = 0;
        bool texture = false, position = false;
        for (const auto& piece : pieces) {
            // Tested before parsing, so anything after the thread position fails, a second thread
            // position included.
            if (position)
                throw std::runtime_error("the thread position must be the last parameter");
            char binding = 0;
            int index = 0;
            Param p = parse_metal_param(piece, binding, index);
            // The position is checked but not stored; OpenCL has no such parameter, and storing it
            // would make the parameter counts differ.
            if (binding == 'p') {
                position = true;
                continue;
            }
            // Reached by everything except the thread position, so this refuses a second texture
            // as well as a buffer or scalar after the first.
            if (texture)
                throw std::runtime_error("the texture must be the last parameter before the thread position");
            if (binding == 'b') {
                if (index != next_buffer)
                    throw std::runtime_error("parameter " + p.name + " is bound to buffer " + std::to_string(index) + ", expected " +
                                             std::to_string(next_buffer));
                ++next_buffer;
            } else {
                if (index != 0)
                    throw std::runtime_error("texture " + p.name + " must be bound to texture 0");
                texture = true;
            }
            k.params.push_back(std::move(p));
        }
        if (!position)
            throw std::runtime_error("no thread-position parameter");
    });
}

void check_dialects(const std::string& opencl, const std::string& metal)
{
    std::string errors;
    std::vector<KernelSignature> cl, mtl;
    // Each scan has its own try block so that errors in the OpenCL text do not hide those in the
    // Metal text. The comparison below starts only when both scans succeeded.
    try {
        cl = scan_opencl(opencl);
    } catch (const std::exception& e) {
        errors += e.what();
    }
    try {
        mtl = scan_metal(metal);
    } catch (const std::exception& e) {
        errors += e.what();
    }
    if (!errors.empty())
        throw std::runtime_error(errors);

    // Looks for repeats within one text; the pairing below could not see a kernel that appears
    // twice in both.
    auto duplicates = [&](const std::vector<KernelSignature>& ks, const char* dialect) {
        std::set<std::string> seen;
        for (const auto& k : ks)
            if (!seen.insert(k.name).second)
                errors += std::string(dialect) + " text line " + std::to_string(k.line) + ": kernel " + k.name + " appears twice\n";
    };
    duplicates(cl, "OpenCL");
    duplicates(mtl, "Metal");

    // Kernels are paired by position, not looked up by name, so the same kernels in a different
    // order count as a difference.
    const std::size_t n = std::min(cl.size(), mtl.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto& a = cl[i];
        const auto& b = mtl[i];
        const std::string at = "kernel " + std::to_string(i) + " (OpenCL line " + std::to_string(a.line) + ", Metal line " +
                               std::to_string(b.line) + "): ";
        if (a.name != b.name) {
            errors += at + "OpenCL has " + a.name + ", Metal has " + b.name + "\n";
            // Parameters of two differently named kernels are not compared, as each of them would
            // only repeat the mismatch.
            continue;
        }
        if (a.params.size() != b.params.size()) {
            errors += at + a.name + " takes " + std::to_string(a.params.size()) + " parameters in OpenCL and " +
                      std::to_string(b.params.size()) + " in Metal\n";
            continue;
        }
        for (std::size_t j = 0; j < a.params.size(); ++j) {
            const auto& pa = a.params[j];
            const auto& pb = b.params[j];
            if (describe(pa) != describe(pb) || pa.name != pb.name)
                errors += at + a.name + " parameter " + std::to_string(j) + ": OpenCL " + describe(pa) + " " + pa.name + ", Metal " +
                          describe(pb) + " " + pb.name + "\n";
        }
    }
    // At most one of these two loops runs, for the kernels of the longer text that have no
    // partner.
    for (std::size_t i = n; i < cl.size(); ++i)
        errors += "kernel " + cl[i].name + " (OpenCL line " + std::to_string(cl[i].line) + ") is missing from the Metal text\n";
    for (std::size_t i = n; i < mtl.size(); ++i)
        errors += "kernel " + mtl[i].name + " (Metal line " + std::to_string(mtl[i].line) + ") is missing from the OpenCL text\n";
    if (!errors.empty())
        throw std::runtime_error("the two kernel dialects differ:\n" + errors);
}

} // namespace velmora_kernelgen
