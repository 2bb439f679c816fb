/*
 * Reads a file whole into a string, retrying interrupted reads. On every return it wipes the stack
 * buffer and any string storage it gives up.
 */
#include "selkwarden_files/read_file.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>

#include "selkwarden_wipe/wipe.hpp"

namespace selkwarden_files {

std::expected<std::string, std::string> read_whole_file(FileSystem& files,
                                                        const std::filesystem::path& path) {
    int fd = files.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return std::unexpected(system_error_text(errno));
    // Neither the buffer nor room the text outgrows keeps a copy of what may be a secret.
    std::string content;
    // 64 KiB per read, on the stack, wiped before each return.
    char buffer[65536];
    for (;;) {
        ssize_t count = files.read(fd, buffer, sizeof buffer);
        if (count < 0) {
            // An interrupted read is retried and is not reported.
            if (errno == EINTR)
                continue;
            int error_number = errno;
            files.close(fd);
            selkwarden_wipe::wipe_bytes(buffer, sizeof buffer);
            selkwarden_wipe::wipe_texts(content);
            return std::unexpected(system_error_text(error_number));
        }
        if (count == 0)
            break;
        const auto size = static_cast<std::size_t>(count);
        // Growing by hand keeps std::string from reallocating and freeing old storage unwiped.
        // Example: full at capacity 65536, a read of 100 bytes reserves max(65636, 131072) =
        // 131072, copies, wipes the old string and swaps.
        if (content.size() + size > content.capacity()) {
            std::string roomier;
            roomier.reserve(std::max(content.size() + size, 2 * content.capacity()));
            roomier.append(content);
            selkwarden_wipe::wipe_texts(content);
            content.swap(roomier);
        }
        content.append(buffer, size);
    }
    files.close(fd);
    // The last chunk read still sits in the buffer, so it is wiped before the return.
    selkwarden_wipe::wipe_bytes(buffer, sizeof buffer);
    return content;
}

}  // namespace selkwarden_files
