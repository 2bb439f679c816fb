#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include "instance_guard.hpp"
#include "main_queue.hpp"
#include "shell/application.hpp"
#include "shell/runtime.hpp"
#include "web_view_settings.hpp"

namespace shell {

struct Window {
    const WindowConfig* config = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string bridge_token;  // known to the top frame's bridge script only
};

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
    std::string executable_path() const override { return m_executable; }

    std::expected<void, RunError> run(ApplicationContext context);

    std::vector<std::unique_ptr<Plugin>> plugins;
    InstanceDirectory instance_directory;  // unset: any number of instances
    std::map<std::type_index, std::shared_ptr<void>> states;
    CommandHandler handler;
    MainQueue& queue() { return m_queue; }

    // One call from a window's page; answered through responder.
    void dispatch(Window& window, Invocation call, std::shared_ptr<Responder> responder);

protected:
    std::shared_ptr<void> state_of(std::type_index type) const override;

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
    std::string m_executable;         // resolved at start, so a replaced file is what restarts
    std::vector<std::string> m_argv;  // this process's arguments after argv[0]
    std::size_t m_open_windows = 0;
    std::size_t m_automation_sessions = 0;  // WebDriver sessions that are connected
    friend struct ShellCallbacks;
};

}  // namespace shell
