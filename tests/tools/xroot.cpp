// volcet-xroot: the X screen as a person sees it, for tests.
//   volcet-xroot capture         the whole screen as a binary PPM on standard output
//   volcet-xroot paint RRGGBB    paints the desktop one colour
//
// The capture is one GetImage of the root window: what is on the screen, the
// compositor's blending included. xwd reads a window whose visual differs
// from the root's (a 32-bit see-through window) from that window's own
// pixels instead, alpha dropped, so its clear pixels come out black.
//
// The colour is set as a root pixmap named by _XROOTPMAP_ID, as desktop
// background setters do: a compositor paints that pixmap, while a plain
// background colour (xsetroot -solid) is only what the X server shows
// without one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int shift_of(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

int capture(Display* display) {
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) {
        std::fprintf(stderr, "volcet-xroot: the screen could not be read\n");
        return 1;
    }
    const unsigned long masks[] = {image->red_mask, image->green_mask, image->blue_mask};
    std::vector<unsigned char> rgb(size_t(image->width) * image->height * 3);
    size_t at = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            for (unsigned long mask : masks) rgb[at++] = static_cast<unsigned char>((pixel & mask) >> shift_of(mask));
        }
    std::printf("P6\n%d %d\n255\n", image->width, image->height);
    std::fwrite(rgb.data(), 1, rgb.size(), stdout);
    XDestroyImage(image);
    return 0;
}

Pixmap pixmap_property(Display* display, Window root, Atom name) {
    Atom type;
    int format;
    unsigned long count, left;
    unsigned char* data = nullptr;
    Pixmap pixmap = None;
    if (XGetWindowProperty(display, root, name, 0, 1, False, XA_PIXMAP, &type, &format, &count, &left, &data) ==
            Success &&
        type == XA_PIXMAP && format == 32 && count == 1)
        pixmap = *reinterpret_cast<Pixmap*>(data);
    if (data) XFree(data);
    return pixmap;
}

int paint(Display* display, const char* hex) {
    char* end = nullptr;
    unsigned long rgb = std::strtoul(hex, &end, 16);
    if (std::strlen(hex) != 6 || *end) {
        std::fprintf(stderr, "volcet-xroot: the colour is RRGGBB\n");
        return 2;
    }
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    XColor colour{};
    colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
    colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
    colour.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
    XAllocColor(display, DefaultColormap(display, screen), &colour);

    Pixmap pixmap = XCreatePixmap(display, root, 1, 1, DefaultDepth(display, screen));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XSetForeground(display, gc, colour.pixel);
    XFillRectangle(display, pixmap, gc, 0, 0, 1, 1);
    XFreeGC(display, gc);

    // The previous painting's pixmap, kept by the server for the desktop, goes.
    Atom root_pixmap = XInternAtom(display, "_XROOTPMAP_ID", False);
    Atom setter_pixmap = XInternAtom(display, "ESETROOT_PMAP_ID", False);
    Pixmap old = pixmap_property(display, root, setter_pixmap);
    if (old != None && old == pixmap_property(display, root, root_pixmap)) XKillClient(display, old);

    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    for (Atom name : {root_pixmap, setter_pixmap})
        XChangeProperty(display, root, name, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pixmap), 1);
    // The pixmap outlives this program: the desktop shows it.
    XSetCloseDownMode(display, RetainPermanent);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (!(command == "capture" && argc == 2) && !(command == "paint" && argc == 3)) {
        std::fprintf(stderr, "usage: volcet-xroot capture | volcet-xroot paint RRGGBB\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "volcet-xroot: no display\n");
        return 1;
    }
    int status = command == "capture" ? capture(display) : paint(display, argv[2]);
    XCloseDisplay(display);
    return status;
}
