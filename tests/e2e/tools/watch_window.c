// Records what an area of an X window shows while its program may be busy, for the tests of
// what a person sees during a long command. Every few milliseconds it reads the area and asks
// the program for an answer to _NET_WM_PING, which a GTK program gives only while its main loop
// runs: an area read while a ping waits unanswered was on the screen while the loop stood still.
//
//   watch-window WINDOW-ID X Y WIDTH HEIGHT MILLISECONDS FILE
//
// It reads until its standard input ends (the caller has seen what it waited for), at most for
// MILLISECONDS. FILE receives one picture per reading, WIDTH x HEIGHT pixels of 3 bytes (r, g,
// b), row by row; standard output one line per reading: "<ms since start> <ms the oldest ping
// waits, 0: none>".

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Whether standard input has ended; what arrives on it is read and ignored.
static int input_ended(void) {
    struct pollfd input = {.fd = STDIN_FILENO, .events = POLLIN};
    if (poll(&input, 1, 0) <= 0)
        return 0;
    char ignored[64];
    return read(STDIN_FILENO, ignored, sizeof ignored) <= 0;
}

static int channel(unsigned long pixel, unsigned long mask) {
    if (!mask)
        return 0;
    int shift = 0;
    while (!(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return (int)(((pixel >> shift) & mask) * 255 / mask);
}

int main(int argc, char** argv) {
    if (argc != 8) {
        fprintf(stderr, "usage: watch-window WINDOW-ID X Y WIDTH HEIGHT MILLISECONDS FILE\n");
        return 2;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const int x = atoi(argv[2]), y = atoi(argv[3]);
    const unsigned width = (unsigned)atoi(argv[4]), height = (unsigned)atoi(argv[5]);
    const double duration = atof(argv[6]);
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "watch-window: cannot open the display\n");
        return 1;
    }
    FILE* out = fopen(argv[7], "wb");
    if (!out) {
        perror("watch-window");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);

    const double start = now_ms();
    long serial = 0;
    double asked_at = 0;
    Bool waiting = False;
    while (now_ms() - start < duration && !input_ended()) {
        if (!waiting) {
            XEvent message = {0};
            message.xclient.type = ClientMessage;
            message.xclient.window = window;
            message.xclient.message_type = protocols;
            message.xclient.format = 32;
            message.xclient.data.l[0] = (long)ping;
            message.xclient.data.l[1] = ++serial;
            message.xclient.data.l[2] = (long)window;
            XSendEvent(display, window, False, NoEventMask, &message);
            XFlush(display);
            asked_at = now_ms();
            waiting = True;
        }
        XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
        if (!image) {
            fprintf(stderr, "watch-window: the window %s cannot be read\n", argv[1]);
            return 1;
        }
        const double read_at = now_ms();
        // Answers that came before the picture are queued ahead of its reply. The program sends
        // its answer, our message, back to the root window.
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.data.l[1] == serial)
                waiting = False;
        }
        for (unsigned row = 0; row < height; ++row) {
            for (unsigned column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, (int)column, (int)row);
                const unsigned char rgb[3] = {(unsigned char)channel(pixel, image->red_mask),
                                              (unsigned char)channel(pixel, image->green_mask),
                                              (unsigned char)channel(pixel, image->blue_mask)};
                fwrite(rgb, 1, 3, out);
            }
        }
        XDestroyImage(image);
        printf("%.1f %.1f\n", read_at - start, waiting ? read_at - asked_at : 0.0);
        fflush(stdout);
        usleep(10000);
    }
    if (fclose(out) != 0) {
        perror("watch-window");
        return 1;
    }
    XCloseDisplay(display);
    return 0;
}
