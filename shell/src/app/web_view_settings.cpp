#include "web_view_settings.hpp"

#include <glib.h>

namespace shell {

void set_webkit_environment(Compositing compositing) {
    if (compositing == Compositing::On)
        return;
    // With compositing off, WebKit's DMA-BUF renderer only sets up GL in the UI process to find
    // out what it could share. An environment that says otherwise wins.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

namespace {

// The page needs a few dozen MiB; past that, the web process gives back its caches and collects
// garbage instead of growing towards WebKit's default limit (the machine's memory, up to 3 GiB).
WebKitMemoryPressureSettings* page_memory_pressure() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, 128);
    webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
    webkit_memory_pressure_settings_set_strict_threshold(settings, 0.7);
    webkit_memory_pressure_settings_set_poll_interval(settings, 2.0);
    return settings;
}

}  // namespace

WebKitWebContext* new_web_context() {
    WebKitMemoryPressureSettings* pressure = page_memory_pressure();
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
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
