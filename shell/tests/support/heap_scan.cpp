/*
 * Counts how often a text lies in this process's own writable memory. `search` reads
 * /proc/self/maps through a fixed stack buffer, `copies_in_line` turns each line of the chosen
 * scope into an address range, `copies_in` splits that range into runs of resident pages, and
 * `copies_in_run` counts the matches inside one run with memmem. Nothing on the way allocates from
 * the heap.
 */
#include "heap_scan.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace heap_scan {
namespace {

// Each search restarts one byte past the last hit, so overlapping matches all count: "aa" is found
// twice in "aaa".
std::size_t copies_in_run(const unsigned char* begin, const unsigned char* end,
                          std::string_view needle) {
    std::size_t count = 0;
    for (const unsigned char* at = begin; at < end;) {
        const void* found =
            ::memmem(at, static_cast<std::size_t>(end - at), needle.data(), needle.size());
        if (!found)
            break;
        ++count;
        at = static_cast<const unsigned char*>(found) + 1;
    }
    return count;
}

// Only the pages in memory: WebKit's JavaScript engine reserves tens of GiB it never touches.
std::size_t copies_in(const unsigned char* begin, const unsigned char* end,
                      std::string_view needle) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // One status byte per page, with the low bit set when the page is resident. One mincore call
    // covers at most 4096 pages, which is 16 MiB with 4096-byte pages.
    unsigned char resident[4096];
    std::size_t count = 0;
    const unsigned char* run = nullptr;  // start of the resident pages before `at`
    for (const unsigned char* at = begin; at < end;) {
        const std::size_t pages =
            std::min(sizeof resident, static_cast<std::size_t>(end - at) / page);
        // When mincore fails, the whole batch counts as absent and is skipped rather than read.
        const bool known = ::mincore(const_cast<unsigned char*>(at), pages * page, resident) == 0;
        for (std::size_t i = 0; i < pages; ++i, at += page) {
            if (known && (resident[i] & 1)) {
                if (!run)
                    run = at;
            } else if (run) {
                // A run ends at the first absent page, so a match is never sought across a gap.
                // Adjacent resident pages form one range, so a match that crosses their boundary
                // is still found.
                count += copies_in_run(run, at, needle);
                run = nullptr;
            }
        }
    }
    if (run)
        count += copies_in_run(run, end, needle);
    return count;
}

enum class Scope { Anonymous, MainHeap };

// One line of /proc/self/maps: "begin-end perms offset device inode   path".
std::size_t copies_in_line(std::string_view line, std::string_view needle, Scope scope) {
    // Fields are split on runs of spaces. The sixth takes the rest of the line, so a path with
    // spaces stays whole, and it is empty for a mapping without a path.
    std::string_view fields[6];
    for (auto& field : fields) {
        const auto start = line.find_first_not_of(' ');
        line.remove_prefix(start == std::string_view::npos ? line.size() : start);
        const auto space = &field == &fields[5] ? line.size() : line.find(' ');
        field = line.substr(0, space);
        line.remove_prefix(field.size());
    }
    const std::string_view range = fields[0], perms = fields[1], path = fields[5];
    // MainHeap keeps only "[heap]". Anonymous also keeps pathless mappings such as "7f00-7f10 rw-p
    // 00000000 00:00 0".
    const bool searched =
        scope == Scope::MainHeap ? path == "[heap]" : path.empty() || path == "[heap]";
    if (!perms.starts_with("rw") || !searched)
        return 0;
    const auto dash = range.find('-');
    std::uintptr_t begin = 0, end = 0;
    std::from_chars(range.data(), range.data() + dash, begin, 16);
    std::from_chars(range.data() + dash + 1, range.data() + range.size(), end, 16);
    return copies_in(reinterpret_cast<const unsigned char*>(begin),
                     reinterpret_cast<const unsigned char*>(end), needle);
}

std::optional<std::size_t> search(std::string_view text, Scope scope) {
    // A 100-byte text is searched for as its last 68 bytes. One of 40 bytes or fewer is searched
    // for whole.
    const std::string_view needle = text.size() > 40 ? text.substr(32) : text;
    if (needle.empty())
        return 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::size_t count = 0;
    char buffer[16384];
    std::size_t kept = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer + kept, sizeof buffer - kept);
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        kept += static_cast<std::size_t>(got);
        std::size_t start = 0;
        // Only complete lines are parsed. The unfinished tail is moved to the front of the buffer,
        // and the next read appends to it.
        while (const void* newline = ::memchr(buffer + start, '\n', kept - start)) {
            const auto stop = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer);
            count += copies_in_line(std::string_view(buffer + start, stop - start), needle, scope);
            start = stop + 1;
        }
        ::memmove(buffer, buffer + start, kept - start);
        kept -= start;
    }
    ::close(fd);
    return count;
}

}  // namespace

std::optional<std::size_t> copies(std::string_view text) {
    return search(text, Scope::Anonymous);
}

std::optional<std::size_t> copies_in_main_heap(std::string_view text) {
    return search(text, Scope::MainHeap);
}

}  // namespace heap_scan
