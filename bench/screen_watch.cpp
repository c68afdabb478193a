// screen_watch: starts a program and watches its windows' pixels, so "its
// text is on screen" is measured the same way for any program.
//   screen_watch [--settle MS] PROGRAM [ARGS...]
//
// Prints, on standard output:
//   pid N                the program's process id
//   windows MS N         each time the number of its viewable windows changes
//   frame MS INK         each time the ink of the program's viewable windows
//                        changes: milliseconds since the program was started
//                        (monotonic clock) and the ink pixels
//   settled MS INK       once the ink is non-zero and has not moved by more
//                        than 2 % for --settle ms (default 1500); watching
//                        stops there
// then waits for the program to end (it is killed by whoever started this).
//
// Ink is what text on a plain page is made of: a pixel whose brightness
// differs from the window's background (its most common colour) by more
// than a third of the range. Backgrounds, soft borders and shadows are not
// ink; glyphs are.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::vector<unsigned long> long_property(Display* display, Window window, Atom name, Atom type) {
    Atom actual;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    std::vector<unsigned long> out;
    if (XGetWindowProperty(display, window, name, 0, 4096, False, type, &actual, &format, &count, &left, &data) ==
            Success &&
        actual == type && format == 32)
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
    if (data) XFree(data);
    return out;
}

// The program's viewable top-level windows, as the window manager lists them.
std::vector<Window> windows_of(Display* display, pid_t pid) {
    static const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
    static const Atom wm_pid = XInternAtom(display, "_NET_WM_PID", False);
    std::vector<Window> out;
    for (unsigned long w : long_property(display, DefaultRootWindow(display), client_list, XA_WINDOW)) {
        auto owner = long_property(display, w, wm_pid, XA_CARDINAL);
        if (owner.empty() || static_cast<pid_t>(owner[0]) != pid) continue;
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, w, &attributes) && attributes.map_state == IsViewable) out.push_back(w);
    }
    return out;
}

int brightness(unsigned long pixel, const XImage* image) {
    auto channel = [pixel](unsigned long mask) {
        unsigned long v = pixel & mask;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            v >>= 1;
        }
        return static_cast<int>(v * 255 / (mask ? mask : 1));
    };
    // Rec. 601 weights, in integers.
    return (299 * channel(image->red_mask) + 587 * channel(image->green_mask) + 114 * channel(image->blue_mask)) / 1000;
}

long ink_of(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return 0;
    // The background: the most common colour on a coarse grid.
    std::unordered_map<unsigned long, int> seen;
    unsigned long background = 0;
    int best = 0;
    for (int y = 0; y < image->height; y += 7)
        for (int x = 0; x < image->width; x += 7) {
            unsigned long p = XGetPixel(image, x, y);
            if (++seen[p] > best) best = seen[p], background = p;
        }
    const int ground = brightness(background, image);
    long ink = 0;
    std::unordered_map<unsigned long, bool> is_ink;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            unsigned long p = XGetPixel(image, x, y);
            auto known = is_ink.find(p);
            if (known == is_ink.end()) known = is_ink.emplace(p, std::abs(brightness(p, image) - ground) > 85).first;
            ink += known->second;
        }
    XDestroyImage(image);
    return ink;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    long settle_ms = 1500;
    if (argc > 2 && std::strcmp(argv[1], "--settle") == 0) {
        settle_ms = std::atol(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: screen_watch [--settle MS] PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "screen_watch: no display\n");
        return 1;
    }
    // A window may go away between listing and reading it: not an error here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    const Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[first], argv + first);
        std::perror("screen_watch: exec");
        _exit(127);
    }
    std::printf("pid %d\n", pid);
    std::fflush(stdout);

    size_t shown = 0;
    long ink = 0;
    long steady_ink = 0;  // the ink when it last moved by more than 2 %
    long changed_at = 0;
    for (;;) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return 1;  // ended before it settled
        long now_ink = 0;
        const std::vector<Window> windows = windows_of(display, pid);
        for (Window w : windows) now_ink += ink_of(display, w);
        const long now = since(start);
        if (windows.size() != shown) {
            shown = windows.size();
            std::printf("windows %ld %zu\n", now, shown);
        }
        if (now_ink != ink) {
            ink = now_ink;
            std::printf("frame %ld %ld\n", now, ink);
            std::fflush(stdout);
        }
        // A ticking clock changes a few pixels for ever: small moves do not count.
        if (std::abs(ink - steady_ink) * 50 > steady_ink) {
            steady_ink = ink;
            changed_at = now;
        } else if (ink > 0 && now - changed_at >= settle_ms) {
            std::printf("settled %ld %ld\n", now, ink);
            std::fflush(stdout);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
    int status = 0;
    waitpid(pid, &status, 0);
    return 0;
}
