/*
 * Handles opener's open_url. It reads a string url from the JSON arguments and hands it to the
 * host to open, then answers null, or a rejection that includes the host's error text. Any other
 * command is passed on as not handled.
 */
#include "plugin_arguments.hpp"
#include "shell/plugins.hpp"

namespace shell {
namespace {

// The scope of open_url is checked with the capability before a call gets here.
class OpenerPlugin final : public Plugin {
public:
    std::string_view group() const override { return "opener"; }

    Handled invoke(PluginHost& host, std::string_view command, const Invocation& call,
                   std::shared_ptr<Responder> responder) override {
        if (command != "open_url")
            return Handled::No;
        PluginArguments args(call, command);
        auto url = args.text("url");
        // A missing or non-string url, or a bytes payload, is rejected with PluginArguments'
        // argument-error text.
        if (!url) {
            responder->reject(url.error());
            return Handled::Yes;
        }
        if (auto opened = host.open_url(*url); !opened)
            responder->reject("failed to open " + *url + ": " + opened.error());
        else
            responder->resolve("null");
        return Handled::Yes;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() {
    return std::make_unique<OpenerPlugin>();
}

}  // namespace shell
