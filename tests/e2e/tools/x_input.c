// Sends input to the X display as a person's mouse and keyboard would (XTest), for the tests of
// a window that no WebDriver session drives.
//
//   x-input click X Y      moves the pointer to X,Y of the screen and clicks the left button
//   x-input key NAME...    presses and releases each key, named as an X keysym (Escape, Return)

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int usage(void) {
    fprintf(stderr, "usage: x-input click X Y | x-input key NAME...\n");
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x-input: cannot open the display\n");
        return 1;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "x-input: the display has no XTest extension\n");
        return 1;
    }
    if (strcmp(argv[1], "click") == 0 && argc == 4) {
        XTestFakeMotionEvent(display, -1, atoi(argv[2]), atoi(argv[3]), CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    } else if (strcmp(argv[1], "key") == 0) {
        for (int i = 2; i < argc; ++i) {
            const KeySym symbol = XStringToKeysym(argv[i]);
            const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
            if (code == 0) {
                fprintf(stderr, "x-input: no key for %s\n", argv[i]);
                return 1;
            }
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
        }
    } else {
        return usage();
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
