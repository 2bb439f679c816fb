#include "web_view_settings.hpp"

#include <glib.h>

#include "child_environment.hpp"

namespace shell {

void set_webkit_environment(Compositing compositing) {
    // The page's scripts are small and run on clicks and once a second: the interpreter keeps
    // up with them, and without a JIT the web and UI processes hold about 4 MiB less and write
    // no machine code at run time.
    set_option_default("JSC_useJIT", "0");
    if (compositing == Compositing::On)
        return;
    // Without compositing nothing of the window is drawn with GL, yet three places would still
    // load the GL driver into the UI process (with software GL about 20 MiB and a share of the
    // start-up): GTK choosing GL visuals, the DMA-BUF renderer finding out what it could share,
    // and WebKit asking EGL for the GPU's render node to pass on for GPU buffers, which are
    // never made. Naming a node answers that question without EGL.
    set_option_default("GDK_GL", "disable");
    set_option_default("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    set_option_default("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
}

void close_remote_inspector(Automation automation) {
    if (automation == Automation::Refused)
        g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

namespace {

// The page needs a few dozen MiB; past that, the web process gives back its caches and collects
// garbage instead of growing towards WebKit's default limit (the machine's memory, up to 3 GiB).
WebKitMemoryPressureSettings* page_memory_pressure() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 128);
    // The conservative threshold must stay below the strict one when it is set: strict first.
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.7);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
    webkit_memory_pressure_settings_set_poll_interval(settings, 2.0);
    return settings;
}

}  // namespace

WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* pressure = page_memory_pressure();
    // The page keeps nothing in the browser's storage: no cookie, cache or storage database is
    // opened (less for the network process to hold) and nothing of the page is written to disk.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings",
                                        pressure, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_memory_pressure_settings_free(pressure);
    // One local document, loaded once: nothing to gain from caching it.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    return context;
}

WebKitSettings* new_view_settings(Compositing compositing) {
    WebKitSettings* settings = webkit_settings_new();
    // Software GL under compositing costs memory and start-up time; the page draws plain
    // boxes and text.
    if (compositing == Compositing::Off)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_media_capabilities(settings, FALSE);
    webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
    return settings;
}

}  // namespace shell
