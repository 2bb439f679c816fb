// Reading a call from the page's message leaves no copy of its arguments (a master password) in
// a block freed unwiped, GLib's included: the arguments are read once and moved into the call.

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "bridge_message.hpp"
#include "freed_block_check.hpp"
#include "heap_scan.hpp"
#include "selkwarden_wipe/wipe.hpp"

namespace shell {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kPassword = "master-5Hd8Kw2Qz7Lp1Xv4Nc9Bt3Rm6Jy0Fs-MASTERPASSWORD";
constexpr std::string_view kBytes = "raw-4Tg7Yh2Uj9Ik5Ol1Pa8Sd3Fg6Hj0Kl-BYTES";

TEST(BridgeMessageMemory, NoCopyOfTheArgumentsIsFreedUnwiped) {
    if (!freed_block_check::available())
        GTEST_SKIP() << "a sanitizer build brings its own allocator";
    JSCContext* js = jsc_context_new();
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(kBytes.data()), kBytes.size());
    const std::string bytes_data(base64);
    g_free(base64);
    using freed_block_check::text_of;
    struct Case {
        const char* what;
        std::string script;
        std::string_view secret;
        Payload payload;
    };
    Case cases[] = {
        {"json",
         text_of({"({token: '", kToken, "', cmd: 'unlock_vault', payload: 'json', data: ",
                  "JSON.stringify({masterPassword: '", kPassword, "'})})"}),
         kPassword, Payload::Json},
        {"bytes",
         text_of({"({token: '", kToken, "', cmd: 'import', payload: 'bytes', data: '", bytes_data,
                  "'})"}),
         kBytes, Payload::Bytes},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        JSCValue* posted = jsc_context_evaluate(js, c.script.c_str(), -1);
        selkwarden_wipe::wipe_texts(c.script);
        freed_block_check::watch({c.secret, kToken});
        freed_block_check::arm();
        auto call = read_bridge_message(posted, kToken);
        freed_block_check::disarm();
        g_object_unref(posted);
        ASSERT_TRUE(call) << call.error();
        EXPECT_EQ(call->payload, c.payload);
        EXPECT_NE(call->arguments.find(c.secret), std::string::npos);
        EXPECT_EQ(freed_block_check::found(), std::vector<std::string_view>{});
        // Nor in malloc's heap, freed or live, GLib's blocks included. The JavaScript engine
        // keeps its copies (and the text it hands over) in memory of its own.
        selkwarden_wipe::wipe_texts(call->arguments);
        EXPECT_EQ(heap_scan::copies_in_main_heap(c.secret), 0u);
    }
    freed_block_check::watch({});
    g_object_unref(js);
}

}  // namespace
}  // namespace shell
