/*
 * Plays a script of mouse, key and value events against one custom-interface parameter of an
 * effect plugin, reports how the effect answered and writes the drawn panel as a PNG. ui_command
 * checks the arguments, sets up the host and the instance, then passes the script line by line to
 * a Session. Session turns a line into host events, prints the results and the parameters they
 * changed, and carries the drag state from click to release. Modal window events and opened URLs
 * sit in the platform layer, outside the host, so ui_command clears them before the first event
 * and reports them after the last.
 */
#include "host/ui_command.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "host/host.h"
#include "host/render_command.h"
#include "pipeline/camera_list.h"
#include "platform/windows/open_url.h"
#include "platform/windows/windows.h"

namespace velmora::host {

namespace {

// The 2 it returns keeps a bad command line apart from a run that failed, which returns 1.
int usage(std::ostream& err) {
    err << "usage: velmora-host ui --param N --out FILE.png [--events SCRIPT] [--host ae|premiere]"
           " [--settings FILE] [--origin X,Y] [--frames DIR] [--layout bgra|argb] [--plugin PATH]"
           " [--save-settings FILE] [--url-opener PROGRAM]\n";
    return 2;
}

// Takes the whole text or nothing: "12x" is refused because stoi stops after 2 of its 3
// characters. The limit of 9 characters keeps the number within an int. On false, value may
// already have been overwritten, so callers must not use it.
bool parse_int(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9) return false;
    std::size_t used = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        return false;
    }
    return used == text.size();
}

// Angles are 16.16 fixed point, so a stored 5898240 prints as 90 deg. Kinds without a case print
// only their kind name in brackets, so a change in one of them is reported without its values.
std::string value_text(const PF_ParamDef& d) {
    std::ostringstream s;
    switch (d.param_type) {
    case PF_Param_FLOAT_SLIDER: s << d.u.fs_d.value; break;
    case PF_Param_CHECKBOX: s << d.u.bd.value; break;
    case PF_Param_POPUP: s << d.u.pd.value; break;
    case PF_Param_ANGLE: s << d.u.ad.value / 65536.0 << " deg"; break;
    default: s << "(" << kind_name(d.param_type) << ")"; break;
    }
    return s.str();
}

// Keeps references to the host, the instance and the output stream, so these must outlive it.
// Script lines depend on the ones before them through dragging_ and last_drag_.
class Session {
public:
    Session(Host& host, EffectInstance& instance, std::int32_t index, std::string frames, std::ostream& out)
        : host_(host), instance_(instance), index_(index), frames_(std::move(frames)), out_(out) {}

    // Sends one event, follows the answers and prints what happened.
    EventResult send(PF_EventType type, const std::string& what, PF_Point at = {0, 0}, std::int32_t extra = 1,
                     bool last = false) {
        // Scripts give points relative to the panel, while the host is sent window points. With
        // the default origin 36,24, a click at 10,5 goes out as 46,29.
        const PF_Point origin = host_.panel_origin();
        const PF_Point window{at.h + origin.h, at.v + origin.v};
        // Copied before the event is sent, since the effect may change the values during the call
        // and print_changes needs the old ones.
        std::vector<StoredParam> before;
        for (std::int32_t i = 0; i < instance_.values.count(); ++i) before.push_back(instance_.values.at(i));
        const EventResult r = host_.event(instance_, type, index_, window, extra, last);
        // One failed event keeps ok_ false for the rest of the run, though later events are still
        // sent.
        ok_ = ok_ && r.err == PF_Err_NONE;
        out_ << what << " -> result " << r.err << ", out flags " << r.evt_out_flags;
        if (type == PF_Event_DO_CLICK) out_ << ", send-drag " << r.send_drag;
        if (type == PF_Event_ADJUST_CURSOR) out_ << ", cursor " << r.cursor;
        out_ << '\n';
        print_changes(before);
        if (type == PF_Event_DRAW) frame_written();
        if (type == PF_Event_DO_CLICK) {
            // The answer to the latest click decides whether later drag lines are sent. The
            // click's point is kept too, so a release with no drag in between still has a place to
            // report.
            dragging_ = r.send_drag != 0;
            last_drag_ = at;
        }
        // Goes one level deep at most, because a draw never asks for another draw here. The caller
        // gets the result of its own event, not that of the redraw.
        if (type != PF_Event_DRAW && (r.evt_out_flags & PF_EO_UPDATE_NOW)) send(PF_Event_DRAW, "  draw (redraw now)");
        return r;
    }

    // A value typed into a slider's entry, reported to the effect as the
    // hosts report it; the panel is drawn again afterwards.
    void type_value(std::int32_t index, double value, const std::string& what) {
        // The range is tested first, so at() is never called with an index outside the list. Index
        // 0 is refused as well.
        if (index <= 0 || index >= instance_.values.count() ||
            instance_.values.at(index).def.param_type != PF_Param_FLOAT_SLIDER)
            throw std::runtime_error(what + ": parameter " + std::to_string(index) + " is no float slider");
        std::vector<StoredParam> before;
        for (std::int32_t i = 0; i < instance_.values.count(); ++i) before.push_back(instance_.values.at(i));
        const PF_Err e = host_.type_value(instance_, index, value);
        ok_ = ok_ && e == PF_Err_NONE;
        out_ << what << " -> result " << e << '\n';
        print_changes(before);
        send(PF_Event_DRAW, "  draw");
    }

    // Text from '#' on is dropped, and a line left blank does nothing. A malformed line throws
    // with its number, which ends the run instead of skipping the line.
    void run_line(const std::string& line, int number) {
        std::istringstream words(line.substr(0, line.find('#')));
        std::string verb;
        if (!(words >> verb)) return;
        std::vector<std::string> a;
        for (std::string w; words >> w;) a.push_back(w);
        // Reads two words starting at first as X and Y, in panel coordinates. Negative numbers
        // pass, so a script can point outside the panel.
        auto point = [&](std::size_t first) {
            int x = 0, y = 0;
            if (a.size() < first + 2 || !parse_int(a[first], x) || !parse_int(a[first + 1], y))
                throw std::runtime_error("line " + std::to_string(number) + ": " + verb + " needs X Y");
            return PF_Point{x, y};
        };
        const std::string where = a.size() >= 2 ? " " + a[0] + "," + a[1] : "";
        if (verb == "click") {
            // The third word is optional: "click 10 20 2" sends a count of 2 and prints "click
            // 10,20 x2".
            int count = 1;
            if (a.size() > 2 && !parse_int(a[2], count))
                throw std::runtime_error("line " + std::to_string(number) + ": bad click count");
            send(PF_Event_DO_CLICK, "click" + where + (count > 1 ? " x" + std::to_string(count) : ""), point(0), count);
        } else if (verb == "drag") {
            // Read before the dragging_ test, so a drag with bad coordinates is an error even when
            // it would not be sent.
            const PF_Point p = point(0);
            if (!dragging_) {
                out_ << "drag" << where << " -> not sent: the last click asked for no drags\n";
                return;
            }
            send(PF_Event_DRAG, "drag" + where, p);
            last_drag_ = p;
        } else if (verb == "release") {
            // The host ends a drag with one more drag event, marked the last.
            if (dragging_) send(PF_Event_DRAG, "release (last drag)", last_drag_, 1, true);
            else out_ << "release\n";
            // Cleared after the last drag has gone out, so drag lines that follow are not sent
            // until another click asks for them.
            dragging_ = false;
        } else if (verb == "move") {
            send(PF_Event_ADJUST_CURSOR, "move" + where, point(0));
        } else if (verb == "key") {
            if (a.empty()) throw std::runtime_error("line " + std::to_string(number) + ": key needs a character");
            int code = 0;
            // A single character stands for its own code, even a digit: "key 5" sends 53, while
            // "key 13" sends 13. The cast keeps bytes above 127 from turning negative. A '#'
            // starts a comment, so it has to be given as 35.
            if (a[0].size() == 1) code = static_cast<unsigned char>(a[0][0]);
            else if (!parse_int(a[0], code)) throw std::runtime_error("line " + std::to_string(number) + ": bad key");
            send(PF_Event_KEYDOWN, "key " + a[0], {0, 0}, code);
        } else if (verb == "set") {
            int index = 0;
            double value = 0;
            std::size_t used = 0;
            // A failed or skipped parse leaves used at 0, which cannot equal the length of a word,
            // so the test below refuses it. That test also catches trailing text such as "0.5x",
            // and the "inf" and "nan" that stod accepts.
            try {
                if (a.size() == 2) value = std::stod(a[1], &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (a.size() != 2 || !parse_int(a[0], index) || used != a[1].size() || !std::isfinite(value))
                throw std::runtime_error("line " + std::to_string(number) + ": set needs INDEX VALUE");
            type_value(index, value, "set " + a[0] + " " + a[1]);
        } else if (verb == "draw") {
            send(PF_Event_DRAW, "draw");
        } else if (verb == "window") {
            // The rest of the line is one event for the next modal window.
            const std::string body = line.substr(0, line.find('#'));
            // Cut from the line itself, not joined from the words, so the spacing inside the event
            // survives. Only blanks can stand before the verb, so the first match is the verb. The
            // leading space stays and separates the words in the message below.
            const std::string event = body.substr(body.find(verb) + verb.size());
            try {
                auto parsed = platform::windows::parse_script(event);
                if (parsed.empty()) throw std::invalid_argument("no event");
                // This only queues the event, so the line must come before the one that makes the
                // effect open its window.
                platform::windows::post_events(std::move(parsed));
            } catch (const std::invalid_argument& e) {
                throw std::runtime_error("line " + std::to_string(number) + ": bad window event: " + e.what());
            }
            out_ << "window" << event << " (queued)\n";
        } else if (verb == "png") {
            if (a.empty()) throw std::runtime_error("line " + std::to_string(number) + ": png needs a file");
            // The path is one word, so it cannot hold spaces.
            write(a[0]);
        } else {
            throw std::runtime_error("line " + std::to_string(number) + ": unknown event \"" + verb + "\"");
        }
    }

    void write(const std::string& path) {
        // A window that already exists is written as last drawn, with no fresh draw.
        if (!host_.window()) send(PF_Event_DRAW, "draw");
        host_.window()->write_png(path);
        out_ << "wrote " << path << '\n';
    }

    bool ok() const { return ok_; }

private:
    // before must have been taken from the same instance, since old and new values are matched by
    // index.
    void print_changes(const std::vector<StoredParam>& before) {
        for (std::int32_t i = 0; i < instance_.values.count(); ++i) {
            const PF_ParamDef& now = instance_.values.at(i).def;
            if (!same_value(before[static_cast<std::size_t>(i)].def, now))
                out_ << "  changed " << i << " \"" << now.name << "\": " << value_text(before[static_cast<std::size_t>(i)].def)
                     << " -> " << value_text(now) << '\n';
        }
    }

    // Called after each draw event, including redraws the effect asked for. The number rises only
    // when a file is written, so names run from 001.png without gaps.
    void frame_written() {
        if (frames_.empty() || !host_.window()) return;
        char name[32];
        std::snprintf(name, sizeof name, "%03d.png", ++frame_);
        host_.window()->write_png((std::filesystem::path(frames_) / name).string());
    }

    Host& host_;
    EffectInstance& instance_;
    // In panel coordinates, as the script gave them; send adds the origin.
    PF_Point last_drag_{0, 0};
    std::int32_t index_;
    std::string frames_;
    std::ostream& out_;
    bool dragging_ = false;
    bool ok_ = true;
    int frame_ = 0;
};

}  // namespace

// Returns 2 for bad arguments, 1 when the run failed or left something to report, and 0 otherwise.
int ui_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string plugin = default_plugin_path(), out_path, events, settings_path, frames, layout = "bgra";
    std::string save_path, url_opener;
    Identity identity = Identity::after_effects();
    int param = 0;
    PF_Point origin{36, 24};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool has_value = i + 1 < args.size();
        // The options come in pairs of name and value, so a name at the end of the line is an
        // error.
        if (!has_value) return usage(err);
        const std::string& v = args[++i];
        if (a == "--param") {
            if (!parse_int(v, param)) return usage(err);
        } else if (a == "--out") {
            out_path = v;
        } else if (a == "--events") {
            events = v;
        } else if (a == "--settings") {
            settings_path = v;
        } else if (a == "--frames") {
            frames = v;
        } else if (a == "--plugin") {
            plugin = v;
        } else if (a == "--save-settings") {
            save_path = v;
        } else if (a == "--url-opener") {
            url_opener = v;
        } else if (a == "--layout") {
            layout = v;
            if (layout != "bgra" && layout != "argb") return usage(err);
        } else if (a == "--host") {
            if (v == "premiere") identity = Identity::premiere(25, 2, 0);
            else if (v != "ae") return usage(err);
        } else if (a == "--origin") {
            const auto comma = v.find(',');
            int x = 0, y = 0;
            // Text after a second comma is refused: "1,2,3" leaves "2,3" for Y, which parse_int
            // does not take whole.
            if (comma == std::string::npos || !parse_int(v.substr(0, comma), x) || !parse_int(v.substr(comma + 1), y) ||
                x < 0 || y < 0 || x > 4096 || y > 4096)
                return usage(err);
            origin = {x, y};
        } else {
            return usage(err);
        }
    }
    // A param of 0 means that --param was not given or named parameter 0; both are refused.
    if (param <= 0 || out_path.empty()) return usage(err);
    try {
        const RenderSettings settings = settings_path.empty() ? RenderSettings{} : read_render_settings(settings_path);
        const std::vector<VelmoraCore::Profile> profiles =
            settings_path.empty() ? std::vector<VelmoraCore::Profile>{}
                                  : VelmoraCore::parse_camera_xml(VelmoraCore::camera_list_folders());
        // Opened before the plugin is loaded, so a wrong path fails early. Without --events the
        // stream stays closed, which is_open tests later.
        std::ifstream script;
        if (!events.empty()) {
            script.open(events);
            if (!script) throw std::runtime_error("Cannot read " + events);
        }
        if (!frames.empty()) std::filesystem::create_directories(frames);

        Host host(plugin, identity);
        host.set_panel_origin(origin);
        host.drawbot_options().supports_bgra = layout == "bgra";
        host.drawbot_options().supports_argb = layout == "argb";
        EffectInstance& instance = set_up_instance(host, settings, profiles);
        // As the hosts do when a project opens and its effect controls are
        // shown: the parameter-interface update after the project's values
        // are in, before the first draw.
        if (const PF_Err e = host.update_params_ui(instance); e != PF_Err_NONE)
            throw std::runtime_error("The parameter-interface update answered " + std::to_string(e));
        // The upper bound can only be tested now, against the host's own parameter list. The count
        // comes first so that at() gets an index within it.
        if (param >= host.params().count() || host.params().at(param).def.param_type != PF_Param_CUSTOM_UI)
            throw std::runtime_error("Parameter " + std::to_string(param) + " has no custom interface");
        const PF_ParamDef& def = host.params().at(param).def;
        out << "panel " << param << " \"" << def.name << "\" " << def.ui_width << "x" << def.ui_height << " at "
            << origin.h << "," << origin.v << " in " << (host.is_premiere() ? "Premiere" : "After Effects") << '\n';

        platform::windows::clear_events();
        if (!url_opener.empty()) platform::set_url_opener(url_opener);
        platform::clear_opened_urls();
        // The list of modal sessions is not cleared, so its length is noted instead: with 2
        // already there, the report starts at index 2.
        const std::size_t sessions_before = platform::windows::modal_sessions().size();
        Session session(host, instance, param, frames, out);
        session.send(PF_Event_DRAW, "draw");
        if (script.is_open()) {
            std::string line;
            for (int number = 1; std::getline(script, line); ++number) session.run_line(line, number);
        }
        // Brings the window up to date with the last script line before the picture is written.
        session.send(PF_Event_DRAW, "draw");
        session.write(out_path);
        const auto sessions = platform::windows::modal_sessions();
        for (std::size_t i = sessions_before; i < sessions.size(); ++i)
            out << "window \"" << sessions[i].title << "\" ended with " << sessions[i].response << " after "
                << sessions[i].events << " events\n";
        for (const std::string& url : platform::opened_urls()) out << "opened " << url << '\n';
        bool events_left = false;
        // Unused window events mean that the script expected a window that did not open or did not
        // take them all, so the run counts as failed. They are cleared so that they do not stay
        // queued.
        if (const std::size_t left = platform::windows::pending_events(); left > 0) {
            err << "velmora-host ui: " << left << " window events were never used\n";
            platform::windows::clear_events();
            events_left = true;
        }
        if (!save_path.empty()) {
            // Must come before the sequence setdown, while the instance still holds its values.
            write_render_settings(save_path, instance);
            out << "saved the parameters to " << save_path << '\n';
        }
        // Counted before the setdown calls. The number is only printed and does not enter the exit
        // code by itself.
        const int leaked = host.window() ? host.window()->live() : 0;
        out << "drawing objects made " << host.drawing_objects_made() << ", left alive " << leaked
            << "; suites held " << host.suites().outstanding_total() << '\n';
        // The sequence goes down before the global state, and the findings are read after both, so
        // that anything found during setdown counts too.
        host.sequence_setdown(instance);
        host.global_setdown();
        for (const auto& f : host.findings().all()) err << "finding: " << f << '\n';
        return session.ok() && !events_left && host.findings().empty() ? 0 : 1;
    } catch (const std::exception& e) {
        // An error in a script line arrives here before the final picture is written; pictures
        // from earlier png lines and frames stay on disk.
        err << "velmora-host ui: " << e.what() << '\n';
        return 1;
    }
}

}  // namespace velmora::host
