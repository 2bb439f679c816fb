/*
 * Handles process exit and restart by calling the host; any other command is reported as not
 * handled.
 */
#include "plugin_arguments.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

class ProcessPlugin final : public Plugin {
public:
    std::string_view group() const override { return "process"; }

    Handled invoke(PluginHost& host, std::string_view command, const Invocation& call,
                   std::shared_ptr<Responder> responder) override {
        if (command == "exit") {
            // "code" is optional and defaults to 0. A non-integer or out-of-range code is
            // rejected, and then no exit happens.
            auto code = PluginArguments(call, command).integer_or("code", 0);
            if (!code) {
                responder->reject(code.error());
                return Handled::Yes;
            }
            // No answer is sent for exit; the call only counts as handled.
            host.exit(*code);
            return Handled::Yes;
        }
        if (command == "restart") {
            // Only returns when the new process could not be started.
            auto restarted = host.restart();
            // Any return from restart is a failure: an error comes through as its own text, and a
            // success value still gives "restart failed".
            responder->reject(restarted ? std::string("restart failed") : restarted.error());
            return Handled::Yes;
        }
        return Handled::No;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

}  // namespace shell
