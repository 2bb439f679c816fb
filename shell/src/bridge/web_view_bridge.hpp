#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "main_queue.hpp"
#include "shell/command.hpp"

// The command bridge inside a web view: the bridge script, given a token of its own, runs in the
// top frame of each page and posts the page's calls to the message handler "selkwarden"; answers
// go back as the call's reply, events through the script's channel delivery.

namespace shell {

// Receives each call of the view's page, on the main loop; the responder answers it.
using BridgeCall = std::function<void(Invocation call, std::shared_ptr<Responder> responder)>;

// A content manager for one view: its top frame gets the bridge script, and the calls that carry
// that script's token go to on_call, answered on queue; any other message is refused. Fails when
// no token can be made or the message handler cannot be registered. The caller owns it.
std::expected<WebKitUserContentManager*, std::string> new_bridge_content(MainQueue& queue,
                                                                         BridgeCall on_call);

// Hands one event (JSON text) to channel of the page in view. On the main loop.
void deliver_to_channel(WebKitWebView* view, std::uint32_t channel, const std::string& event_json);

}  // namespace shell
