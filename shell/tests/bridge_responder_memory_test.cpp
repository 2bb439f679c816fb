// An answer on its way to the page may hold an entry's password: once the page has it, the
// shell's copy is zeroed, whichever thread answered and however.

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "bridge_responder.hpp"
#include "freed_block_check.hpp"
#include "heap_scan.hpp"

namespace shell {
namespace {

// The secret that the freed-block check and the heap scan look for.
constexpr std::string_view kSecret = "antwgf-9Pu8Ga8Uk1Tq4Gc1Qn0Il4Av0Dz4N-OZMOLGWPCDSV";

TEST(BridgeResponderMemory, TheAnswerIsZeroedOnceThePageHasIt) {
    if (!freed_block_check::available())
        GTEST_SKIP() << "a sanitizer build brings its own allocator";
    enum class Answer { Resolve, Reject };
    struct Case {
        const char* what;
        Answer answer;
        bool from_worker;
    };
    const Case cases[] = {
        {"resolved on the main loop", Answer::Resolve, false},
        {"resolved by a worker", Answer::Resolve, true},
        {"rejected by a worker", Answer::Reject, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainQueue queue;
        int delivered = 0;
        bool ok = false, held_secret = false;
        freed_block_check::watch({kSecret});
        freed_block_check::arm();
        auto responder = std::make_shared<BridgeResponder>(
            queue, "get_item", [&](bool answer_ok, const std::string& text) {
                ++delivered;
                ok = answer_ok;
                held_secret = text.find(kSecret) != std::string::npos;
            });
        // The responder is taken by value, so the last reference dies on the answering thread. On
        // the main-loop path, std::exchange leaves the test's own pointer null as well.
        auto answer = [&c](std::shared_ptr<BridgeResponder> r) {
            std::string text(kSecret);
            if (c.answer == Answer::Resolve)
                r->resolve(std::move(text));
            else
                r->reject(std::move(text));
        };
        if (c.from_worker)
            std::thread(answer, std::move(responder)).join();
        else
            answer(std::exchange(responder, nullptr));
        // Runs every ready source of the default main context without blocking, so an answer a
        // worker queued is delivered before the checks.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        freed_block_check::disarm();
        EXPECT_EQ(delivered, 1);
        EXPECT_EQ(ok, c.answer == Answer::Resolve);
        EXPECT_TRUE(held_secret);
        // After delivery no copy of the secret is left anywhere in the heap, and none was freed
        // unwiped while the check was armed.
        EXPECT_EQ(heap_scan::copies(kSecret), 0u);
        EXPECT_EQ(freed_block_check::found(), std::vector<std::string_view>{});
    }
    freed_block_check::watch({});
}

}  // namespace
}  // namespace shell
