#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>

namespace shell {

// WebDriver's sessions of the web context, in builds that accept automation.
class AutomationSessions {
public:
    // From now on context accepts sessions; each is told the application's name and version
    // ("major.minor.micro") and drives the view first_view gives (none: it gets no view).
    void accept(WebKitWebContext* context, std::string name, std::string version,
                std::function<WebKitWebView*()> first_view);

    // Whether a WebDriver is connected now.
    bool connected() const { return m_count > 0; }

private:
    static void on_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_create_view(WebKitAutomationSession*, gpointer data);

    std::string m_name;
    std::string m_version;
    std::function<WebKitWebView*()> m_first_view;
    std::size_t m_count = 0;  // sessions that are connected
};

}  // namespace shell
