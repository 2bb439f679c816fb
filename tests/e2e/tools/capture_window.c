// Writes what an X window shows as a binary PPM file, for the window tests of a view drawn
// without compositing, where WebDriver's screenshot waits for a composited frame forever.
//
//   capture-window WINDOW-ID FILE

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: capture-window WINDOW-ID FILE\n");
        return 2;
    }
    if (!gtk_init_check(NULL, NULL)) {
        fprintf(stderr, "capture-window: cannot open the display\n");
        return 1;
    }
    const Window id = (Window)strtoul(argv[1], NULL, 0);
    GdkWindow* window = gdk_x11_window_foreign_new_for_display(gdk_display_get_default(), id);
    if (!window) {
        fprintf(stderr, "capture-window: no window %s\n", argv[1]);
        return 1;
    }
    const int width = gdk_window_get_width(window);
    const int height = gdk_window_get_height(window);
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
    if (!picture) {
        fprintf(stderr, "capture-window: the window %s cannot be read\n", argv[1]);
        return 1;
    }
    FILE* out = fopen(argv[2], "wb");
    if (!out) {
        perror("capture-window");
        return 1;
    }
    fprintf(out, "P6\n%d %d\n255\n", width, height);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            fwrite(pixels + y * stride + x * channels, 1, 3, out);
    }
    if (fclose(out) != 0) {
        perror("capture-window");
        return 1;
    }
    g_object_unref(picture);
    return 0;
}
