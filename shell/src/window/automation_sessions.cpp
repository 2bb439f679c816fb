/*
 * Lets WebDriver drive the web context: accept stores the application's name, version and view
 * source, then allows automation and listens for new sessions. on_started gives each session the
 * application info and routes its view requests to on_create_view. A weak reference on each
 * session lowers m_count when the session object is freed, which connected() reads.
 */
#include "automation_sessions.hpp"

#include <cstdio>
#include <utility>

namespace shell {

void AutomationSessions::accept(WebKitWebContext* context, std::string name, std::string version,
                                std::function<WebKitWebView*()> first_view) {
    m_name = std::move(name);
    m_version = std::move(version);
    m_first_view = std::move(first_view);
    webkit_web_context_set_automation_allowed(context, TRUE);
    // this is the signal's data, so the handlers reach this object through it for as long as the
    // context can emit.
    g_signal_connect(context, "automation-started", G_CALLBACK(on_started), this);
}

WebKitWebView* AutomationSessions::on_create_view(WebKitAutomationSession*, gpointer data) {
    // Whatever first_view returns goes to the session unchanged, null included.
    return static_cast<AutomationSessions*>(data)->m_first_view();
}

void AutomationSessions::on_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<AutomationSessions*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->m_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    // Fields that do not parse stay 0: "1.4" gives 1.4.0, and an empty or non-numeric version
    // gives 0.0.0.
    std::sscanf(self->m_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, static_cast<guint64>(major),
                                        static_cast<guint64>(minor), static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_view), self);
    // The context drops the session when its driver goes away.
    ++self->m_count;
    g_object_weak_ref(
        G_OBJECT(session),
        [](gpointer data, GObject*) { --static_cast<AutomationSessions*>(data)->m_count; }, self);
}

}  // namespace shell
