#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "main_queue.hpp"
#include "shell/command.hpp"

namespace shell {

// Answers one page call exactly once, on the main loop, whichever thread answers. The answer's
// text is zeroed once it has been handed over.
class BridgeResponder final : public Responder {
public:
    // Hands [ok, text] to the page. Called on the main loop, once, and dropped there right
    // after, so what it holds of the page's reply is released on the main loop too.
    using Deliver = std::function<void(bool ok, const std::string& text)>;

    BridgeResponder(MainQueue& queue, std::string name, Deliver deliver);
    ~BridgeResponder() override;

    void resolve(std::string result_json) override;
    void reject(std::string error_text) override;

private:
    void finish(bool ok, std::string text);

    MainQueue& m_queue;
    std::string m_name;
    Deliver m_deliver;
    std::atomic<bool> m_answered{false};
};

}  // namespace shell
