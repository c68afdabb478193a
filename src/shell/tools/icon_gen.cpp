// Writes the application icon as PNG files for the desktop's icon theme:
//   volcet-icon-gen <folder> <size>...  ->  <folder>/<size>x<size>/apps/volcet-time.png
#include "shell/icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Sizes are handled in order, so icons already written stay on disk when a later size fails. Exit
// status 2 means too few arguments, and 1 means a bad size or a file that could not be saved.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <size>...\n", argv[0]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, and the range check below refuses 0. Text
        // with a numeric prefix such as "48px" reads as 48.
        int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "volcet.time: bad icon size %s\n", argv[i]);
            return 1;
        }
        std::vector<std::uint8_t> rgba = volcet::draw_stopwatch_icon(size);
        std::filesystem::path dir = std::filesystem::path(argv[1]) / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::filesystem::create_directories(dir);
        // The pixbuf borrows rgba's bytes and gets no destroy function, so rgba must outlive it,
        // which holds until the unref below. With four bytes per pixel the row stride is size * 4,
        // for example 192 for a 48-pixel icon.
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                     nullptr, nullptr);
        GError* error = nullptr;
        bool saved = gdk_pixbuf_save(pixbuf, (dir / "volcet-time.png").c_str(), "png", &error, nullptr);
        g_object_unref(pixbuf);
        if (!saved) {
            std::fprintf(stderr, "volcet.time: cannot write the icon: %s\n", error->message);
            g_error_free(error);
            return 1;
        }
    }
    return 0;
}
