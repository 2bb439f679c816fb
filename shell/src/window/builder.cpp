#include "shell_app.hpp"

namespace shell {

// The shell is never freed: worker threads may still answer into it while the process ends.
Builder::Builder() : m_shell(new ShellApp()) {}

Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_shell->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler, MainLoopUse loop_use) {
    m_shell->handler = std::move(handler);
    m_shell->loop_use = std::move(loop_use);
    return *this;
}

Builder& Builder::on_page_given_up(std::function<void()> hook) {
    m_shell->page_given_up = std::move(hook);
    return *this;
}

Builder& Builder::single_instance(InstanceDirectory directory) {
    m_shell->instance_directory = std::move(directory);
    return *this;
}

AppHandle& Builder::handle() {
    return *m_shell;
}

std::expected<void, RunError> Builder::run(ApplicationContext context) {
    return m_shell->run(std::move(context));
}

}  // namespace shell
