// Build tool: writes the desktop entry from the packaged configuration, so its name and comment
// are the ones the application carries.
//
//     write_desktop_entry <output file>

#include <cstdio>
#include <fstream>

#include "bundle/context.hpp"
#include "bundle/desktop_entry.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_desktop_entry <output file>\n");
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << bundle::desktop_entry(bundle::generate_context());
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_desktop_entry: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
