/*
 * Answers one command at most once. resolve, reject and the destructor race on m_answered, and
 * only the first to set it posts the answer; on the main loop the deliver function runs, is
 * dropped, and the text is wiped.
 */
#include "bridge_responder.hpp"

#include <utility>

#include "selkwarden_wipe/wipe.hpp"

namespace shell {

BridgeResponder::BridgeResponder(MainQueue& queue, std::string name, Deliver deliver)
    : m_queue(queue), m_name(std::move(name)), m_deliver(std::move(deliver)) {}

BridgeResponder::~BridgeResponder() {
    // A responder dropped unanswered still rejects, naming the command.
    if (!m_answered.exchange(true))
        finish(false, "Command " + m_name + " ended without an answer");
}

void BridgeResponder::resolve(std::string result_json) {
    if (!m_answered.exchange(true))
        finish(true, std::move(result_json));
}

void BridgeResponder::reject(std::string error_text) {
    if (!m_answered.exchange(true))
        finish(false, std::move(error_text));
}

void BridgeResponder::finish(bool ok, std::string text) {
    m_queue.post([ok, text = std::move(text), deliver = std::move(m_deliver)]() mutable {
        deliver(ok, text);
        deliver = nullptr;
        // It may hold an entry's password; what the page keeps of it is the page's.
        selkwarden_wipe::wipe_texts(text);
    });
}

}  // namespace shell
