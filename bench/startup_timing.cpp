// Start-up of a window program under an X server: time from spawning the process to the
// mapping of its top-level window (the server sends the first Expose as it maps it), then
// to its answer to a ping sent after that (its first paint is done), and the process's peak
// resident set once it has closed. Two programs are alternated run by run so that a noisy
// machine hurts both alike.
//
//   portwerk_startup_bench --pairs N --json FILE -- OURS [ARGS...] -- PEER [ARGS...]
//
// In the peer's arguments "@W" and "@H" stand for the width and height of our window, so that
// both can be made to paint the same area.
// Needs DISPLAY; the programs see QT_QPA_PLATFORM=xcb.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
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
    double answeredMs = -1;    // spawn -> reply to the ping sent after the map
    long peakRssKb = -1;       // ru_maxrss of the ended process
    int width = 0, height = 0; // of the window, as the server has it
    bool ok = false;
};

class Display {
public:
    Display() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) {
            std::fprintf(stderr, "startup: cannot connect to the X server (DISPLAY)\n");
            std::exit(2);
        }
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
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
};

std::optional<long> Reap(pid_t pid, int waitMs) {
    for (int waited = 0; waited <= waitMs; waited += 5) {
        int status = 0;
        rusage usage{};
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            return usage.ru_maxrss;
        usleep(5000);
    }
    return std::nullopt;
}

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

    xcb_window_t window = 0;
    const Clock::time_point deadline = start + std::chrono::seconds(20);
    while (run.answeredMs < 0 && Clock::now() < deadline) {
        pollfd fd{display.Fd(), POLLIN, 0};
        poll(&fd, 1, 50);
        while (xcb_generic_event_t *event = display.Poll()) {
            const Clock::time_point now = Clock::now();
            const uint8_t type = event->response_type & 0x7f;
            if (std::getenv("STARTUP_DEBUG"))
                std::fprintf(stderr, "event %u at %.1f ms\n", type, MsSince(start, now));
            if (type == XCB_MAP_NOTIFY && window == 0) {
                auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (map->event == display.Root() && !map->override_redirect) {
                    window = map->window;
                    run.shownMs = MsSince(start, now);
                    display.SendProtocol(window, display.Ping());
                }
            } else if (type == XCB_CLIENT_MESSAGE && window != 0) {
                // The program answers a ping by sending it back to the root window.
                auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == display.Protocols() && message->data.data32[0] == display.Ping() &&
                    message->data.data32[2] == window)
                    run.answeredMs = MsSince(start, now);
            }
            std::free(event);
        }
    }

    if (window != 0) {
        display.Size(window, run.width, run.height);
        display.Close(window);
    }
    std::optional<long> rss = Reap(pid, 5000);
    if (!rss) {
        kill(pid, SIGTERM);
        rss = Reap(pid, 2000);
    }
    if (!rss) {
        kill(pid, SIGKILL);
        rss = Reap(pid, 2000);
    }
    run.peakRssKb = rss.value_or(-1);
    run.ok = run.shownMs >= 0 && run.answeredMs >= 0 && rss.has_value();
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
    std::vector<double> shown, answered, rssKb;
    int failures = 0;
    void Add(const Run &run) {
        if (!run.ok) {
            ++failures;
            return;
        }
        shown.push_back(run.shownMs);
        answered.push_back(run.answeredMs);
        rssKb.push_back(static_cast<double>(run.peakRssKb));
    }
};

std::string SeriesJson(const Series &s) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "{\"runs\": %zu, \"failures\": %d, \"shown_ms\": %.3f, \"answered_ms\": %.3f, "
                  "\"peak_rss_kb\": %.0f}",
                  s.shown.size(), s.failures, Median(s.shown), Median(s.answered), Median(s.rssKb));
    return text;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: portwerk_startup_bench [--pairs N] [--json FILE] -- OURS [ARGS] -- PEER [ARGS]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char **argv) {
    int pairs = 10;
    std::string jsonPath;
    std::vector<std::string> commands[2];
    int part = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            if (++part > 1)
                Usage();
        } else if (part >= 0) {
            commands[part].push_back(arg);
        } else if (arg == "--pairs" && i + 1 < argc) {
            pairs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--json" && i + 1 < argc) {
            jsonPath = argv[++i];
        } else {
            Usage();
        }
    }
    if (commands[0].empty() || commands[1].empty())
        Usage();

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
    std::printf("  %-10s shown %8.1f ms  answered %8.1f ms  peak RSS %8.0f KiB  failed %d\n", "ours",
                Median(ours.shown), Median(ours.answered), Median(ours.rssKb), ours.failures);
    std::printf("  %-10s shown %8.1f ms  answered %8.1f ms  peak RSS %8.0f KiB  failed %d\n", "minimal",
                Median(peer.shown), Median(peer.answered), Median(peer.rssKb), peer.failures);
    if (!jsonPath.empty()) {
        std::ofstream json(jsonPath);
        json << "{\"pairs\": " << pairs << ", \"ours\": " << SeriesJson(ours)
             << ", \"peer\": " << SeriesJson(peer) << "}\n";
    }
    return ours.failures == 0 && peer.failures == 0 ? 0 : 1;
}
