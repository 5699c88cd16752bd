/*
 * Parses a settings file into parameter numbers, writes them into an effect instance and sends the
 * plug-in the setup, render and setdown commands that turn one image file into another; it can
 * also turn a live instance back into a settings file. Parsing knows no ranges: apply_settings
 * checks them against what the plug-in declared, so setup has to come first. The key tables serve
 * both the reader and the writer, which keeps their formats alike. Failures are thrown with a
 * finished message, which render_command prints before it returns 1.
 */
#include "host/render_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "host/render_calls.h"
#include "host/start_failure.h"
#include "logging/log_text.h"
#include "platform/system_log.h"
#include "pipeline/camera_list.h"
#include "ui/parameter_positions.h"

namespace velmora::host {

namespace {

// Each byte passes through unsigned char because std::tolower is undefined for negative values,
// which a byte above 127 would be where char is signed.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Strips spaces and tabs at both ends: in "  20 " the first kept index is 2 and the last is 3, so
// two characters remain. Text that is all blanks must return early, since substr would throw on
// npos.
std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Keys of single parameters, by section.
const std::map<std::string, std::int32_t>& grade_keys() {
    // A std::map iterates by key, so write_render_settings lists these alphabetically, from
    // black_point to white_point, and not in the order below.
    static const std::map<std::string, std::int32_t> keys{
        {"exposure", EXPOSURE},
        {"temperature", TEMPERATURE},
        {"tint", TINT},
        {"saturation", SATURATION},
        {"lift", LIFT},
        {"gamma", GAMMA},
        {"gain", GAIN},
        {"shadows_hue", SHADOWS_HUE},
        {"shadows_saturation", SHADOWS_SATURATION},
        {"midtones_hue", MIDTONES_HUE},
        {"midtones_saturation", MIDTONES_SATURATION},
        {"highlights_hue", HIGHLIGHTS_HUE},
        {"highlights_saturation", HIGHLIGHTS_SATURATION},
        {"black_point", BLACK_POINT},
        {"mid_point", MID_POINT},
        {"white_point", WHITE_POINT},
    };
    return keys;
}

const std::map<std::string, std::int32_t>& option_keys() {
    // Checkboxes and popups share this table with other kinds; the parameter's declared type
    // decides in apply_settings which numbers are accepted. A key can differ from its constant, as
    // output_transform does from APPLY_OUTPUT_TRANSFORM.
    static const std::map<std::string, std::int32_t> keys{
        {"sensor_match", SENSOR_MATCH},
        {"color_space_transform", COLOR_SPACE_TRANSFORM},
        {"output_transform", APPLY_OUTPUT_TRANSFORM},
        {"source_full_range", SOURCE_DATA_RANGE},
        {"target_full_range", TARGET_DATA_RANGE},
        {"false_colors", FALSE_COLORS},
        {"false_color_mode", FALSE_COLOR_MODE},
        {"working_color_space", WORKING_COLOR_SPACE_OLD},
        {"hdr_graphics_white", HDR_GRAPHICS_WHITE},
    };
    return keys;
}

const std::map<std::string, int>& rgb_curve_keys() {
    // The number is the curve argument of rgb_curve_x and rgb_curve_y, which turn it and a point
    // number into parameter indices; it is not itself a parameter index.
    static const std::map<std::string, int> keys{{"luma_curve", 0}, {"red_curve", 1}, {"green_curve", 2}, {"blue_curve", 3}};
    return keys;
}

const std::map<std::string, int>& hsl_curve_keys() {
    // Curve numbers for hsl_curve_x and hsl_curve_y, counted separately from the RGB ones.
    static const std::map<std::string, int> keys{{"hsl_hue", 0}, {"hsl_saturation", 1}, {"hsl_luminance", 2}};
    return keys;
}

// Names and values from the file are shown escaped: a NUL or a line feed
// in them neither cuts the message nor starts a line.
[[noreturn]] void settings_error(const std::string& path, const std::string& what) {
    throw std::runtime_error("Settings " + path + ": " + velmora::logging::escape_log_text(what));
}

// A number as a message shows it: six significant digits at most.
std::string short_number(double v) {
    // The longest text %g gives, such as -1.23457e-308, has 13 characters, so the buffer cannot
    // cut it.
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string too_large(std::uint64_t size) {
    // The size is the file's own when fstat showed it to be too large, but the bytes read so far
    // when the file grew past the limit during reading.
    return std::to_string(size) + " bytes, more than the 1 MiB (" + std::to_string(max_render_settings_bytes) +
           " bytes) a settings file may hold";
}

// The text of the settings file at `path`. Opened without waiting (a FIFO
// would wait for a writer), refused unless it is a regular file, and
// refused by its size when it is larger than a settings file may be (also
// when it grows while it is read).
std::string settings_text(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) settings_error(path, std::strerror(errno));
    // settings_error leaves by throwing, so the descriptor is closed by a destructor, which covers
    // the early errors as well as the normal return.
    struct closer {
        int fd;
        ~closer() { ::close(fd); }
    } close_at_end{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) settings_error(path, std::strerror(errno));
    // The test is made on the open descriptor and not on the path, so it holds for the very file
    // that is read below.
    if (!S_ISREG(st.st_mode)) settings_error(path, "not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_render_settings_bytes)
        settings_error(path, too_large(static_cast<std::uint64_t>(st.st_size)));
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt a read before any data arrives; that is no error, and the read is
        // tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) settings_error(path, std::strerror(errno));
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after each block, so a growing file costs at most 8192 bytes beyond the limit
        // before it is refused. Exactly 1048576 bytes still pass.
        if (text.size() > max_render_settings_bytes) settings_error(path, too_large(text.size()));
    }
}

// The words for on and off become 1 and 0 for every kind of parameter, so "exposure = on" parses
// as 1; the reader does not know the types.
double number(const std::string& path, const std::string& key, const std::string& text) {
    const std::string t = lower(trimmed(text));
    if (t == "on" || t == "true" || t == "yes") return 1;
    if (t == "off" || t == "false" || t == "no") return 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod must have used up the whole text, so "0.5x" fails. Empty text needs its own test
    // because there the end pointer equals the start and the value would be 0. The finite test
    // refuses "inf", "nan" and overflow such as "1e999".
    if (t.empty() || end != t.c_str() + t.size() || !std::isfinite(v)) settings_error(path, key + " is not a number: " + text);
    return v;
}

// How an error names parameter `index`: by its declared name or, declared
// without one, by the settings key that sets it.
std::string parameter_name(std::int32_t index, const PF_ParamDef& d) {
    if (d.name[0] != '\0') return d.name;
    // The tables map key to index, so finding the key of an index means walking them.
    for (const auto* keys : {&grade_keys(), &option_keys()})
        for (const auto& [key, i] : *keys)
            if (i == index) return key;
    // The curve tables are not searched, so a curve slot declared without a name is shown by its
    // number.
    return "Parameter " + std::to_string(index);
}

// "x,y x,y ..." in ascending x.
std::vector<std::pair<double, double>> points(const std::string& path, const std::string& key, const std::string& text,
                                              std::size_t most) {
    // Points are split at white space, so a blank after the comma breaks one: "0, 0" yields "0,",
    // whose empty y is refused by number(). The split is at the first comma, and "1,2,3" fails
    // because "2,3" is not a number. Empty text gives no points.
    std::vector<std::pair<double, double>> out;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        const auto comma = pair.find(',');
        if (comma == std::string::npos) settings_error(path, key + " point is not x,y: " + pair);
        out.emplace_back(number(path, key, pair.substr(0, comma)), number(path, key, pair.substr(comma + 1)));
    }
    if (out.size() > most) settings_error(path, key + " holds more than " + std::to_string(most) + " points");
    // Pairs sort by x and then by y, so "1,1 0,0" becomes (0,0) (1,1). Callers fill the curve
    // slots in this order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// Camera texts are kept as written, because matching them needs the profile list, which
// resolve_profile gets later.
RenderSettings read_render_settings(const std::string& path) {
    boost::property_tree::ptree tree;
    try {
        // An error from settings_text is a plain runtime_error, which the handler below does not
        // catch, so its message is not wrapped a second time.
        std::istringstream in(settings_text(path));
        boost::property_tree::ini_parser::read_ini(in, tree);
    } catch (const boost::property_tree::ini_parser_error& e) {
        settings_error(path, e.message() + " (line " + std::to_string(e.line()) + ")");
    }
    RenderSettings s;
    for (const auto& [key, node] : tree) {
        // A node without children is a key that stands before the first section. Boost drops a
        // section that holds no keys, so the bare [options] or [grade] the writer may leave does
        // not arrive here as an unknown key.
        if (node.empty()) {
            if (key == "source") s.source = trimmed(node.data());
            else if (key == "target") s.target = trimmed(node.data());
            else settings_error(path, "unknown key " + key);
            continue;
        }
        // Section and key names are compared exactly, so [Grade] is unknown although camera names
        // ignore case.
        if (key != "grade" && key != "options") settings_error(path, "unknown section [" + key + "]");
        for (const auto& [name, value] : node) {
            const std::string text = value.data();
            if (key == "options") {
                const auto it = option_keys().find(name);
                if (it == option_keys().end()) settings_error(path, "unknown option " + name);
                s.values.emplace_back(it->second, number(path, name, text));
            } else if (const auto g = grade_keys().find(name); g != grade_keys().end()) {
                s.values.emplace_back(g->second, number(path, name, text));
            } else if (const auto r = rgb_curve_keys().find(name); r != rgb_curve_keys().end()) {
                const auto pts = points(path, name, text, RGB_CURVE_POINTS);
                // Every slot gets a value, the unused ones a marker. With two points, slots 0 and
                // 1 hold them and the rest are marked unused; otherwise default points in the
                // later slots would remain part of the curve.
                for (int i = 0; i < RGB_CURVE_POINTS; ++i) {
                    // points() has refused more points than there are slots, so no point is lost
                    // here and pts is read within its size.
                    const bool used = i < static_cast<int>(pts.size());
                    s.values.emplace_back(rgb_curve_x(r->second, i), used ? pts[i].first : param_defaults::rgb_unused_point);
                    s.values.emplace_back(rgb_curve_y(r->second, i), used ? pts[i].second : param_defaults::rgb_unused_point);
                }
            } else if (const auto h = hsl_curve_keys().find(name); h != hsl_curve_keys().end()) {
                const auto pts = points(path, name, text, HSL_CURVE_POINTS);
                // Filled like the RGB curves, but with a slot count and an unused marker of its
                // own.
                for (int i = 0; i < HSL_CURVE_POINTS; ++i) {
                    const bool used = i < static_cast<int>(pts.size());
                    s.values.emplace_back(hsl_curve_x(h->second, i), used ? pts[i].first : param_defaults::hsl_unused_point);
                    s.values.emplace_back(hsl_curve_y(h->second, i), used ? pts[i].second : param_defaults::hsl_unused_point);
                }
            } else {
                settings_error(path, "unknown grade value " + name);
            }
        }
    }
    return s;
}

namespace {

std::string number_text(double v) {
    // Seventeen significant digits bring any double back exactly when read again; 0.1 is written
    // as 0.10000000000000001. short_number is for messages and would lose digits.
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A parameter's value in the unit the settings file uses.
std::string value_in_settings(const PF_ParamDef& d) {
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: return number_text(d.u.fs_d.value);
        case PF_Param_CHECKBOX: return std::to_string(d.u.bd.value);
        case PF_Param_POPUP: return std::to_string(d.u.pd.value);
        // An angle is stored as a fixed-point number with 65536 to the degree, so 2621440 is
        // written as 40. apply_settings does the reverse.
        case PF_Param_ANGLE: return number_text(d.u.ad.value / 65536.0);
        default: throw std::runtime_error(std::string("Parameter \"") + d.name + "\" has no value to write");
    }
}

std::string camera_text(const PF_ParamDef& d) {
    const double id = std::trunc(d.u.fs_d.value);
    // Written as a negated range test so that NaN, which fails every comparison, also ends as
    // "none". The bounds are those of a 32-bit id, outside which the cast would be undefined.
    if (!(id >= 0 && id <= 4294967295.0)) return "none";
    return std::to_string(static_cast<std::uint32_t>(id));
}

}  // namespace

void write_render_settings(const std::string& path, const EffectInstance& instance) {
    auto def = [&](std::int32_t index) -> const PF_ParamDef& {
        if (index >= instance.values.count()) throw std::runtime_error("Parameter " + std::to_string(index) + " is not declared");
        return instance.values.at(index).def;
    };
    // A value equal to the declared default is left out: the render starts
    // from the defaults too.
    auto is_default = [&](std::int32_t index) {
        // With no host or no declaration to compare with, the value counts as changed and is
        // written, so nothing is dropped silently.
        if (!instance.host || index >= instance.host->params().count()) return false;
        return same_value(instance.host->params().at(index).def, def(index));
    };
    std::ostringstream text;
    text << "; the parameters of a velmora-host ui session; the others keep their defaults\n";
    // Both cameras are written even at their defaults, because apply_settings sets both every time
    // and takes a missing one as id 0.
    text << "source = " << camera_text(def(SOURCE_CAMERA)) << "\n";
    text << "target = " << camera_text(def(TARGET_CAMERA)) << "\n";
    text << "[options]\n";
    for (const auto& [key, index] : option_keys())
        if (!is_default(index)) text << key << " = " << value_in_settings(def(index)) << "\n";
    text << "[grade]\n";
    for (const auto& [key, index] : grade_keys())
        if (!is_default(index)) text << key << " = " << value_in_settings(def(index)) << "\n";
    // One changed slot makes the whole curve be written, since the reader refills all slots from
    // the points it finds. A changed curve with no used point becomes a key with nothing after the
    // equals sign, which reads back as all slots unused.
    auto curve = [&](const std::string& key, int points, double unused, auto x_of, auto y_of) {
        bool changed = false;
        for (int i = 0; i < points; ++i) changed = changed || !is_default(x_of(i)) || !is_default(y_of(i));
        if (!changed) return;
        text << key << " =";
        for (int i = 0; i < points; ++i) {
            const double x = def(x_of(i)).u.fs_d.value, y = def(y_of(i)).u.fs_d.value;
            // Both halves must hold the marker for a point to be skipped; a point with one real
            // coordinate is kept.
            if (x == unused && y == unused) continue;
            text << " " << number_text(x) << "," << number_text(y);
        }
        text << "\n";
    };
    // The lambdas copy c under its own name because C++17 does not let a lambda capture a
    // structured binding directly.
    for (const auto& [key, c] : rgb_curve_keys())
        curve(key, RGB_CURVE_POINTS, param_defaults::rgb_unused_point, [c = c](int i) { return rgb_curve_x(c, i); },
              [c = c](int i) { return rgb_curve_y(c, i); });
    for (const auto& [key, c] : hsl_curve_keys())
        curve(key, HSL_CURVE_POINTS, param_defaults::hsl_unused_point, [c = c](int i) { return hsl_curve_x(c, i); },
              [c = c](int i) { return hsl_curve_y(c, i); });

    // The file is opened, and so emptied, once the text is complete: an undeclared parameter
    // throws earlier and leaves an existing file as it was.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text.str();
    // Closing flushes the buffer, so a full disk may show up no sooner than here; the stream is
    // tested afterwards.
    file.close();
    if (!file) throw std::runtime_error("Cannot write " + path);
}

std::uint32_t resolve_profile(const std::string& text, const std::vector<VelmoraCore::Profile>& profiles) {
    const std::string t = lower(trimmed(text));
    if (t.empty() || t == "none") return 0;
    // Text made of digits alone is taken as an id and never tried as a name.
    if (std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); })) {
        const unsigned long id = std::strtoul(t.c_str(), nullptr, 10);
        // Ids 0 and 1 are accepted without being in the list.
        if (id <= 1) return static_cast<std::uint32_t>(id);
        // The id is compared before any narrowing, so 4294967316 is refused and does not wrap
        // round to 20.
        for (const auto& p : profiles)
            if (p.id == id) return p.id;
        throw std::runtime_error("No listed profile has the id " + t);
    }
    std::vector<const VelmoraCore::Profile*> found;
    for (const auto& p : profiles) {
        const std::string name = lower(p.name), model = lower(p.model + " " + p.name),
                          full = lower(p.manufacturer + " " + p.model + " " + p.name);
        // A profile is added once even if several forms match. Should two models share a profile
        // name, that name alone finds both and is refused with their ids, while "model name" can
        // tell them apart.
        if (t == name || t == model || t == full) found.push_back(&p);
    }
    if (found.size() == 1) return found.front()->id;
    const std::string shown = velmora::logging::escape_log_text(text);
    if (found.empty()) throw std::runtime_error("No listed profile is named \"" + shown + "\"");
    std::string ids;
    for (const auto* p : found) ids += " " + std::to_string(p->id);
    throw std::runtime_error("Several profiles are named \"" + shown + "\":" + ids);
}

// Values are checked and written one by one, so when one is refused, those before it have already
// changed the instance.
void apply_settings(EffectInstance& instance, const RenderSettings& settings,
                    const std::vector<VelmoraCore::Profile>& profiles) {
    std::vector<std::pair<std::int32_t, double>> values = settings.values;
    // Both names are resolved before the loop, so an unknown camera throws while the instance is
    // still untouched. Empty text sets id 0 and does not leave the declared default in place.
    values.emplace_back(SOURCE_CAMERA, resolve_profile(settings.source, profiles));
    values.emplace_back(TARGET_CAMERA, resolve_profile(settings.target, profiles));
    for (const auto& [index, v] : values) {
        if (index >= instance.values.count()) throw std::runtime_error("Parameter " + std::to_string(index) + " is not declared");
        PF_ParamDef& d = instance.values.at(index).def;
        const std::string name = parameter_name(index, d);
        switch (d.param_type) {
            case PF_Param_FLOAT_SLIDER:
                // Both ends of the range are allowed.
                if (v < d.u.fs_d.valid_min || v > d.u.fs_d.valid_max)
                    throw std::runtime_error(name + " takes " + short_number(d.u.fs_d.valid_min) + " to " +
                                             short_number(d.u.fs_d.valid_max) + ", not " + short_number(v));
                d.u.fs_d.value = v;
                break;
            case PF_Param_CHECKBOX:
                if (v != 0 && v != 1) throw std::runtime_error(name + " is on or off, not " + short_number(v));
                d.u.bd.value = static_cast<std::int32_t>(v);
                break;
            case PF_Param_POPUP:
                // Choices count from 1, so 0 is refused, as is 2.5, which the cast would otherwise
                // cut to 2.
                if (v != std::floor(v) || v < 1 || v > d.u.pd.num_choices)
                    throw std::runtime_error(name + " takes a choice from 1 to " + std::to_string(d.u.pd.num_choices) +
                                             ", not " + short_number(v));
                d.u.pd.value = static_cast<std::int32_t>(v);
                break;
            case PF_Param_ANGLE:
                // 32767 times 65536 is 2147418112 and fits a signed 32-bit number; 32768 would
                // not.
                if (std::fabs(v) > 32767) throw std::runtime_error(name + " is out of range");
                // Rounded to the nearest step: 0.1 degrees gives 6553.6 and is stored as 6554.
                d.u.ad.value = static_cast<PF_Fixed>(std::lround(v * 65536.0));
                break;
            default:
                throw std::runtime_error("Parameter " + std::to_string(index) + " takes no value");
        }
    }
}

// Each step throws before the next is sent, with the step's name in the message. Settings come
// last because they are checked against the declarations that the instance's values carry.
EffectInstance& set_up_instance(Host& host, const RenderSettings& settings,
                                const std::vector<VelmoraCore::Profile>& profiles) {
    if (const PF_Err err = host.global_setup(); err != PF_Err_NONE)
        throw std::runtime_error(start_failure_text(host, "global setup", err));
    if (const PF_Err err = host.params_setup(); err != PF_Err_NONE)
        throw std::runtime_error(start_failure_text(host, "parameters setup", err));
    EffectInstance& instance = host.new_instance();
    if (const PF_Err err = host.sequence_setup(instance); err != PF_Err_NONE)
        throw std::runtime_error(start_failure_text(host, "sequence setup", err));
    apply_settings(instance, settings, profiles);
    return instance;
}

Image render_through_entry(Host& host, EffectInstance& instance, const Image& image, bool as_float) {
    // The copy is a temporary, so this calls the overload that takes the image over and not
    // itself. The caller's image stays intact at the cost of one more image in memory.
    return render_through_entry(host, instance, Image(image), as_float);
}

Image render_through_entry(Host& host, EffectInstance& instance, Image&& image, bool as_float) {
    // The size is read first because the image is emptied before the render.
    const int width = image.width, height = image.height;
    const ChannelOrder order = host.is_premiere() ? ChannelOrder::bgra : ChannelOrder::argb;
    // Declared outside the block so that it outlives the input frame.
    Frame output(width, height, as_float, order);
    {
        Frame input(width, height, as_float, order);
        input.set(image);
        image = Image();  // the input frame holds the pixels now
        PF_Err err = PF_Err_NONE;
        if (host.is_premiere()) {
            err = software_render(host, instance, input, output);
        } else {
            // The After Effects path takes two commands, and the smart render is sent only if the
            // pre-render succeeded. The whole frame is passed for both rectangles.
            PF_PreRenderOutput pre{};
            const PF_Rect all{0, 0, width, height};
            err = smart_pre_render(host, instance, all, all, pre);
            if (err == PF_Err_NONE) err = smart_render(host, instance, input, output);
        }
        if (err != PF_Err_NONE) throw std::runtime_error("The render answered " + std::to_string(err));
    }  // the input goes before the output is read back
    return output.get();
}

int render_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string settings_path, in_path, out_path, plugin = default_plugin_path(), depth;
    Identity identity = Identity::after_effects();
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An option given last without its value matches no branch and ends in the usage text.
        const bool has_value = i + 1 < args.size();
        if (a == "--settings" && has_value) settings_path = args[++i];
        else if (a == "--in" && has_value) in_path = args[++i];
        else if (a == "--out" && has_value) out_path = args[++i];
        else if (a == "--plugin" && has_value) plugin = args[++i];
        else if (a == "--depth" && has_value) depth = args[++i];
        else if (a == "--host" && has_value) {
            const std::string h = args[++i];
            // The comma expression prints the message and then returns 2, the status for wrong
            // arguments; failures while working return 1.
            if (h == "premiere") identity = Identity::premiere(25, 0, 0);
            else if (h != "ae") return err << "velmora-host render: --host takes ae or premiere\n", 2;
        } else {
            err << "usage: velmora-host render --in IMAGE --out IMAGE [--settings FILE] [--host ae|premiere]"
                   " [--depth 8|32] [--plugin PATH]\n";
            return 2;
        }
    }
    if (in_path.empty() || out_path.empty() || (!depth.empty() && depth != "8" && depth != "32")) {
        err << "usage: velmora-host render --in IMAGE --out IMAGE [--settings FILE] [--host ae|premiere]"
               " [--depth 8|32] [--plugin PATH]\n";
        return 2;
    }
    try {
        // Without a settings file the parameters keep their defaults, except that both cameras are
        // set to id 0.
        const RenderSettings settings = settings_path.empty() ? RenderSettings{} : read_render_settings(settings_path);
        // Files deeper than 8 bits go through float frames, which keep their precision.
        bool deep = false;
        Image image = read_image(in_path, &deep);
        // Kept for the closing message, as the image itself is moved into the render.
        const int width = image.width, height = image.height;
        const bool as_float = depth.empty() ? deep : depth == "32";
        // Checked before the plug-in is loaded, so a missing camera list is reported as such and
        // not as a failed setup.
        if (const std::string problem = camera_list_problem(); !problem.empty()) throw std::runtime_error(problem);
        const std::vector<VelmoraCore::Profile> profiles = VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());

        // What the plug-in logs as an error (a camera pack it could not load,
        // for one) is shown and fails the command.
        platform::system_log::recording_sink log;
        for (auto type : {platform::system_log::log_type::default_type, platform::system_log::log_type::info,
                          platform::system_log::log_type::debug})
            log.set_enabled(type, false);
        std::vector<std::string> plugin_errors;
        const auto take_errors = [&] {
            // rfind from position 0 tests the start of the line, so "[ERR]" further in does not
            // count.
            for (const auto& e : log.entries())
                if (e.line.rfind("[ERR]", 0) == 0) plugin_errors.push_back(e.line);
        };
        Host host(plugin, identity);
        Image result;
        {
            // Recording covers setup to setdown and ends with this block, before the log it writes
            // to is destroyed.
            platform::system_log::scoped_sink scoped(log);
            try {
                EffectInstance& instance = set_up_instance(host, settings, profiles);
                result = render_through_entry(host, instance, std::move(image), as_float);
                // Setdown runs in the reverse order of setup and while recording is on, so errors
                // logged during it count too.
                host.sequence_setdown(instance);
                host.global_setdown();
            } catch (...) {
                // The plug-in's lines are printed before the exception goes on, so they stand
                // above the final message. The collection after the block is then not reached, and
                // no line appears twice.
                take_errors();
                for (const auto& line : plugin_errors) err << "plug-in: " << line << '\n';
                throw;
            }
        }
        take_errors();
        // The image is written even if the plug-in logged errors; the status is then still 1, so a
        // caller cannot judge success by the file alone.
        write_image(out_path, std::move(result), as_float);
        for (const auto& line : plugin_errors) err << "plug-in: " << line << '\n';
        for (const auto& f : host.findings().all()) err << "finding: " << f << '\n';
        out << "velmora-host render: wrote " << out_path << " (" << width << "x" << height << ", "
            << (as_float ? "32-bit float" : "8-bit") << ", " << (host.is_premiere() ? "Premiere" : "After Effects")
            << ")\n";
        return host.findings().empty() && plugin_errors.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        err << "velmora-host render: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace velmora::host
