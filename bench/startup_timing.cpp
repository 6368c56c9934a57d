// Start-up of a window program under an X server: time from spawning the process to the
// mapping of its top-level window (the server sends the first Expose as it maps it), to its
// first pixels in that window as the server reports them (the DAMAGE extension: the program's
// first drawing into the window), and to the whole window drawn, as a person sees it: the last
// drawing before the window has stayed unchanged for a quiet time, once its drawings have covered
// every pixel of it. Then its memory while shown: once it has answered a ping sent after that (so
// it is back in its event loop), its peak and present resident set are read from /proc before it
// is asked to close. Two programs are alternated run by run so that a noisy machine hurts both
// alike, and both are measured the same way.
//
//   portwerk_startup_bench --pairs N --json FILE -- OURS [ARGS...] -- PEER [ARGS...]
//
// In the peer's arguments "@W" and "@H" stand for the width and height of our window, so that
// both can be made to paint the same area.
// Needs DISPLAY; the programs see QT_QPA_PLATFORM=xcb.
#include "program_options/program_options.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

struct Run {
    double shownMs = -1;       // spawn -> MapNotify of the top-level window
    double paintedMs = -1;     // spawn -> the first damage to that window's pixels
    double drawnMs = -1;       // spawn -> the last damage before the quiet time, all pixels drawn
    double answeredMs = -1;    // spawn -> reply to the ping sent after the first pixels
    long peakRssKb = -1;       // VmHWM once the ping is answered, the window shown
    long rssKb = -1;           // VmRSS then
    int width = 0, height = 0; // of the window, as the server has it
    bool ok = false;
};

class Display {
public:
    Display() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            std::fprintf(stderr, "startup: cannot connect to the X server (DISPLAY)\n");
            std::exit(portwerk::program_options::kFailed);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(connection_, &xcb_damage_id);
        if (!damage || !damage->present) {
            std::fprintf(stderr, "startup: the X server has no DAMAGE extension\n");
            std::exit(portwerk::program_options::kFailed);
        }
        damageNotify_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(
            connection_,
            xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
            nullptr));
        // Structure notify as well: that is the mask under which the toolkit returns a ping.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        wmProtocols_ = Atom("WM_PROTOCOLS");
        wmDelete_ = Atom("WM_DELETE_WINDOW");
        netWmPing_ = Atom("_NET_WM_PING");
        xcb_flush(connection_);
    }
    ~Display() { xcb_disconnect(connection_); }

    int Fd() const { return xcb_get_file_descriptor(connection_); }
    xcb_generic_event_t *Poll() { return xcb_poll_for_event(connection_); }
    xcb_window_t Root() const { return root_; }
    xcb_atom_t Protocols() const { return wmProtocols_; }
    xcb_atom_t Ping() const { return netWmPing_; }
    uint8_t DamageNotify() const { return damageNotify_; }

    // Reports every change to the window's pixels from now on, one event per drawn rectangle.
    xcb_damage_damage_t WatchPixels(xcb_window_t window) {
        const xcb_damage_damage_t damage = xcb_generate_id(connection_);
        xcb_damage_create(connection_, damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(connection_);
        return damage;
    }
    // The server drops a window's damage objects with the window; one that is gone already
    // gives an error event, which the next run's drain discards.
    void StopWatching(xcb_damage_damage_t damage) {
        xcb_damage_destroy(connection_, damage);
        xcb_flush(connection_);
    }

    void SendProtocol(xcb_window_t window, xcb_atom_t protocol) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = wmProtocols_;
        event.data.data32[0] = protocol;
        event.data.data32[1] = XCB_CURRENT_TIME;
        event.data.data32[2] = window;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(connection_);
    }
    void Close(xcb_window_t window) { SendProtocol(window, wmDelete_); }

    void Size(xcb_window_t window, int &width, int &height) {
        xcb_get_geometry_reply_t *reply =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (reply) {
            width = reply->width;
            height = reply->height;
        }
        std::free(reply);
    }

private:
    xcb_atom_t Atom(const char *name) {
        auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return atom;
    }

    xcb_connection_t *connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t wmProtocols_ = 0, wmDelete_ = 0, netWmPing_ = 0;
    uint8_t damageNotify_ = 0;
};

bool Reap(pid_t pid, int waitMs) {
    for (int waited = 0; waited <= waitMs; waited += 5) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return true;
        usleep(5000);
    }
    return false;
}

// A "Vm...:" line of /proc/PID/status, in KiB; -1 when it cannot be read.
long StatusKb(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// A window's pixels that have been drawn at least once.
class Coverage {
public:
    // Marks a rectangle drawn in a window of the given size; true once every pixel has been.
    bool Add(int width, int height, int x, int y, int w, int h) {
        if (width != width_ || height != height_) {
            width_ = width;
            height_ = height;
            drawn_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
            count_ = 0;
        }
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
            for (int column = std::max(0, x); column < std::min(width, x + w); ++column) {
                std::uint8_t &pixel = drawn_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                             static_cast<std::size_t>(column)];
                if (!pixel) {
                    pixel = 1;
                    ++count_;
                }
            }
        return count_ > 0 && count_ == drawn_.size();
    }

private:
    int width_ = -1, height_ = -1;
    std::vector<std::uint8_t> drawn_;
    std::size_t count_ = 0;
};

// The window counts as drawn once it has stayed unchanged this long after its last drawing: far
// longer than the gaps between the flushes of one paint, far shorter than a text cursor's blink.
constexpr auto kQuietTime = std::chrono::milliseconds(150);

Run StartOnce(Display &display, const std::vector<std::string> &command) {
    Run run;
    std::vector<char *> argv;
    for (const std::string &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    // Drain whatever an earlier run left in the queue.
    while (xcb_generic_event_t *stale = display.Poll())
        std::free(stale);

    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "startup: cannot start %s\n", argv[0]);
        return run;
    }

    // Every top-level window the program creates is watched from its creation, long before
    // the program can draw into it (it draws after the map); the one it maps is its window.
    std::vector<xcb_damage_damage_t> watches;
    xcb_window_t window = 0;
    Coverage coverage;
    bool covered = false;
    Clock::time_point lastDamage{};
    const bool debug = std::getenv("STARTUP_DEBUG") != nullptr;
    const Clock::time_point deadline = start + std::chrono::seconds(20);
    while (run.answeredMs < 0 && Clock::now() < deadline) {
        if (covered && run.drawnMs < 0 && Clock::now() - lastDamage >= kQuietTime) {
            run.drawnMs = MsSince(start, lastDamage);
            display.SendProtocol(window, display.Ping());
        }
        pollfd fd{display.Fd(), POLLIN, 0};
        poll(&fd, 1, 10);
        while (xcb_generic_event_t *event = display.Poll()) {
            const Clock::time_point now = Clock::now();
            const uint8_t type = event->response_type & 0x7f;
            if (debug)
                std::fprintf(stderr, "event %u at %.2f ms\n", type, MsSince(start, now));
            if (type == XCB_CREATE_NOTIFY) {
                auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                if (created->parent == display.Root() && !created->override_redirect)
                    watches.push_back(display.WatchPixels(created->window));
            } else if (type == XCB_MAP_NOTIFY && window == 0) {
                auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (map->event == display.Root() && !map->override_redirect) {
                    window = map->window;
                    run.shownMs = MsSince(start, now);
                }
            } else if (type == display.DamageNotify() && window != 0) {
                auto *damage = reinterpret_cast<xcb_damage_notify_event_t *>(event);
                if (debug)
                    std::fprintf(stderr, "  damage %d,%d %dx%d\n", damage->area.x, damage->area.y,
                                 damage->area.width, damage->area.height);
                if (damage->drawable == window && run.drawnMs < 0) {
                    if (run.paintedMs < 0)
                        run.paintedMs = MsSince(start, now);
                    covered |= coverage.Add(damage->geometry.width, damage->geometry.height, damage->area.x,
                                            damage->area.y, damage->area.width, damage->area.height);
                    lastDamage = now;
                }
            } else if (type == XCB_CLIENT_MESSAGE && run.drawnMs >= 0) {
                // The program answers a ping by sending it back to the root window.
                auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == display.Protocols() && message->data.data32[0] == display.Ping() &&
                    message->data.data32[2] == window) {
                    run.answeredMs = MsSince(start, now);
                    run.peakRssKb = StatusKb(pid, "VmHWM");
                    run.rssKb = StatusKb(pid, "VmRSS");
                }
            }
            std::free(event);
        }
    }

    for (const xcb_damage_damage_t damage : watches)
        display.StopWatching(damage);
    if (window != 0) {
        display.Size(window, run.width, run.height);
        display.Close(window);
    }
    bool ended = Reap(pid, 5000);
    if (!ended) {
        kill(pid, SIGTERM);
        ended = Reap(pid, 2000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        ended = Reap(pid, 2000);
    }
    run.ok = run.shownMs >= 0 && run.paintedMs >= 0 && run.drawnMs >= 0 && run.answeredMs >= 0 &&
             run.peakRssKb > 0 && run.rssKb > 0 && ended;
    return run;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> shown, painted, drawn, answered, peakRssKb, rssKb;
    int failures = 0;
    void Add(const Run &run) {
        if (!run.ok) {
            ++failures;
            return;
        }
        shown.push_back(run.shownMs);
        painted.push_back(run.paintedMs);
        drawn.push_back(run.drawnMs);
        answered.push_back(run.answeredMs);
        peakRssKb.push_back(static_cast<double>(run.peakRssKb));
        rssKb.push_back(static_cast<double>(run.rssKb));
    }
};

std::string SeriesJson(const Series &s) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "{\"runs\": %zu, \"failures\": %d, \"shown_ms\": %.3f, \"painted_ms\": %.3f, "
                  "\"drawn_ms\": %.3f, \"answered_ms\": %.3f, \"peak_rss_kb\": %.0f, \"rss_kb\": %.0f}",
                  s.shown.size(), s.failures, Median(s.shown), Median(s.painted), Median(s.drawn),
                  Median(s.answered), Median(s.peakRssKb), Median(s.rssKb));
    return text;
}

} // namespace

int main(int argc, char **argv) {
    namespace po = portwerk::program_options;
    int pairs = 10;
    std::string jsonPath;
    // The two programs follow the options, each after a "--"; only what comes before is parsed.
    std::vector<std::string> words = po::Words(argc, argv);
    const auto split = std::find(words.begin(), words.end(), "--");
    std::vector<std::string> rest(split, words.end());
    words.erase(split, words.end());
    const auto options =
        po::MakeApp("portwerk_startup_bench",
                    "Times two window programs from spawning to their window shown, first drawn\n"
                    "and wholly drawn under the X server in DISPLAY, and takes their memory,\n"
                    "alternating them run by run:\n"
                    "  portwerk_startup_bench [OPTIONS] -- OURS [ARGS...] -- PEER [ARGS...]\n"
                    "In the peer's arguments @W and @H stand for our window's width and height.",
                    "Exit status: 0 measured, 1 usage error, 4 a run failed (no window, no drawing or no "
                    "answer to\na ping), 5 no X server with the DAMAGE extension.");
    options->add_option("--pairs", pairs, "measured pairs of runs (default 10)")->check(CLI::PositiveNumber);
    options->add_option("--json", jsonPath, "write the figures to this file");
    if (const auto status = po::Parse(*options, words, std::cout, std::cerr))
        return *status;
    std::vector<std::string> commands[2];
    int part = -1;
    for (const std::string &word : rest) {
        if (word == "--" && part < 1)
            ++part;
        else
            commands[part].push_back(word);
    }
    if (commands[0].empty() || commands[1].empty())
        return po::ReportUsageError("portwerk_startup_bench",
                                    "two programs are needed: -- OURS ... -- PEER ...", std::cerr);

    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Display display;

    // One unmeasured pair first: it brings both programs and the toolkit into the page cache.
    const Run first = StartOnce(display, commands[0]);
    for (std::string &arg : commands[1]) {
        if (arg == "@W")
            arg = std::to_string(first.width);
        else if (arg == "@H")
            arg = std::to_string(first.height);
    }
    StartOnce(display, commands[1]);

    Series ours, peer;
    for (int i = 0; i < pairs; ++i) {
        // Alternate which one goes first so that neither always follows the other.
        const bool oursFirst = i % 2 == 0;
        const Run a = StartOnce(display, commands[oursFirst ? 0 : 1]);
        const Run b = StartOnce(display, commands[oursFirst ? 1 : 0]);
        ours.Add(oursFirst ? a : b);
        peer.Add(oursFirst ? b : a);
    }

    std::printf("start-up over %d pairs (medians); our window %d x %d\n", pairs, first.width, first.height);
    for (const auto &[name, s] : {std::pair<const char *, const Series &>{"ours", ours}, {"peer", peer}})
        std::printf(
            "  %-5s shown %6.1f ms  first pixels %6.1f ms  whole window drawn %6.1f ms  answered %6.1f ms  "
            "peak RSS %6.0f KiB  RSS %6.0f KiB  failed %d\n",
            name, Median(s.shown), Median(s.painted), Median(s.drawn), Median(s.answered),
            Median(s.peakRssKb), Median(s.rssKb), s.failures);
    if (!jsonPath.empty()) {
        std::ofstream json(jsonPath);
        json << "{\"pairs\": " << pairs << ", \"ours\": " << SeriesJson(ours)
             << ", \"peer\": " << SeriesJson(peer) << "}\n";
    }
    return ours.failures == 0 && peer.failures == 0 ? po::kDone : po::kFaultsFound;
}
