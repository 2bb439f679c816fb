// Preloaded into the application by measure-startup.py, never built into it. When the window's
// page has finished loading it writes the page's own timings (epoch milliseconds) to the file
// named by SELKWARDEN_MEASURE_OUT.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static char* out_path;

__attribute__((constructor)) static void probe_init(void)
{
    const char* path = getenv("SELKWARDEN_MEASURE_OUT");
    out_path = path ? strdup(path) : NULL;
    // The web and network processes must not carry the probe: their memory is measured too.
    unsetenv("LD_PRELOAD");
}

static void on_timings(GObject* view, GAsyncResult* result, gpointer data)
{
    (void)data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    FILE* out = out_path ? fopen(out_path, "w") : NULL;
    if (out) {
        if (value) {
            char* text = jsc_value_to_string(value);
            fprintf(out, "%s\n", text);
            g_free(text);
        } else {
            fprintf(out, "{\"error\":\"%s\"}\n", error ? error->message : "unknown");
        }
        fclose(out);
    }
    g_clear_error(&error);
    if (value)
        g_object_unref(value);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)data;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // Module scripts have all run when DOMContentLoaded starts.
    static const char script[] =
        "(() => { const n = performance.getEntriesByType('navigation')[0];"
        " const js = performance.getEntriesByType('resource').filter(r => r.name.endsWith('.js'));"
        " return JSON.stringify({ origin: performance.timeOrigin,"
        " firstScriptReceived: js.length ? Math.min(...js.map(r => r.responseEnd)) : null,"
        " domContentLoaded: n ? n.domContentLoadedEventStart : null,"
        " loaded: n ? n.loadEventEnd : null }); })()";
    webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, on_timings, NULL);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri)
{
    static void (*real)(WebKitWebView*, const gchar*);
    if (!real)
        real = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    real(view, uri);
}
