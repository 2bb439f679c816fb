#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "automation_sessions.hpp"
#include "instance_guard.hpp"
#include "main_queue.hpp"
#include "process_restart.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"
#include "web_view_settings.hpp"
#include "window.hpp"

namespace shell {

// The running shell. Created by the builder and never destroyed: answers from worker threads
// may arrive up to the moment the process ends.
class ShellApp final : public PluginHost {
public:
    ShellApp();

    Runtime& runtime() override { return *m_runtime; }
    std::expected<void, std::string> open_url(std::string_view url) override;
    const ApplicationContext& context() const override { return m_context; }
    void send_to_channel(std::uint32_t channel, std::string event_json) override;
    void run_on_main(std::function<void()> job) override { m_queue.post(std::move(job)); }
    void exit(int status) override;
    std::expected<void, std::string> restart() override;
    std::string executable_path() const override { return m_process.executable; }

    std::expected<void, RunError> run(ApplicationContext context);

    std::vector<std::unique_ptr<Plugin>> plugins;
    InstanceDirectory instance_directory;  // unset: any number of instances
    CommandHandler handler;
    std::function<void()> page_given_up;
    MainLoopUse loop_use;

    // One call from a window's page; answered through responder.
    void dispatch(Window& window, Invocation call, std::shared_ptr<Responder> responder);

private:
    std::expected<void, std::string> open_window(const WindowConfig& config);
    bool automation_accepted() const;
    Compositing compositing() const;

    ApplicationContext m_context;
    std::unique_ptr<Runtime> m_runtime;
    MainQueue m_queue;
    std::vector<std::unique_ptr<Window>> m_windows;
    WebKitWebContext* m_web_context = nullptr;
    GtkApplication* m_application = nullptr;
    InstanceGuard m_instance;
    OwnProcess m_process;
    AutomationSessions m_automation;
    std::size_t m_open_windows = 0;
    friend struct ShellCallbacks;
};

}  // namespace shell
