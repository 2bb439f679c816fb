// The main of the test binaries that need GTK and so a display: ctest runs each on a virtual one
// of its own (with_display.sh). Without one GTK cannot start, and the binary says why.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "these tests need a display (ctest gives them one)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
