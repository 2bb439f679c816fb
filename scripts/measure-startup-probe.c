// Preloaded into the application by measure-startup.py, never built into it. When the window's
// page has finished loading it writes the page's own timings (epoch milliseconds) to the file
// named by SELKWARDEN_MEASURE_OUT.
//
// To price one of the application's settings, the probe can put it back to WebKit's default for
// a run: SELKWARDEN_MEASURE_SETTINGS="name=value,..." sets properties of the view's
// WebKitSettings and SELKWARDEN_MEASURE_CACHE_MODEL=N the context's cache model before the page
// loads; SELKWARDEN_MEASURE_DEFAULT_MEMORY_PRESSURE=1 ignores the application's memory-pressure
// settings, so the processes keep WebKit's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

// Copy of the output path, taken when the library loads; NULL means no timings are written.
static char* out_path;

__attribute__((constructor)) static void probe_init(void)
{
    const char* path = getenv("SELKWARDEN_MEASURE_OUT");
    // Copied so the path stays valid even if the environment changes later.
    out_path = path ? strdup(path) : NULL;
    // The web and network processes must not carry the probe: their memory is measured too.
    unsetenv("LD_PRELOAD");
}

// Writes the script's JSON text as one line, or an {"error": ...} object, over whatever the file
// held before.
static void on_timings(GObject* view, GAsyncResult* result, gpointer data)
{
    (void)data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // The file is opened only when a path was given; value and error are released either way.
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

// Turns the text into the property's type. Booleans are true only for "true" or "1". Enums and
// uints are read as base-10 numbers, and unreadable text gives 0. Strings are taken as they are.
// An unknown property or any other type ends the process with status 3 instead of measuring
// without the override.
static void apply_setting(WebKitSettings* settings, const char* name, const char* text)
{
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(settings), name);
    if (!spec) {
        fprintf(stderr, "measure probe: WebKitSettings has no property %s\n", name);
        exit(3);
    }
    GValue value = G_VALUE_INIT;
    // The GValue gets the property's own type, which g_object_set_property requires.
    g_value_init(&value, spec->value_type);
    if (spec->value_type == G_TYPE_BOOLEAN)
        g_value_set_boolean(&value, g_strcmp0(text, "true") == 0 || g_strcmp0(text, "1") == 0);
    else if (G_TYPE_IS_ENUM(spec->value_type))
        g_value_set_enum(&value, (gint)g_ascii_strtoll(text, NULL, 10));
    else if (spec->value_type == G_TYPE_UINT)
        g_value_set_uint(&value, (guint)g_ascii_strtoull(text, NULL, 10));
    else if (spec->value_type == G_TYPE_STRING)
        g_value_set_string(&value, text);
    else {
        fprintf(stderr, "measure probe: cannot set %s from text\n", name);
        exit(3);
    }
    g_object_set_property(G_OBJECT(settings), name, &value);
    g_value_unset(&value);
}

static void apply_overrides(WebKitWebView* view)
{
    const char* list = getenv("SELKWARDEN_MEASURE_SETTINGS");
    if (list && *list) {
        // "a=1,b=true" splits into "a=1" and "b=true". The limit of 2 keeps any later '=' inside
        // the value, and a part with no '=' has no kv[1] and is skipped.
        gchar** pairs = g_strsplit(list, ",", -1);
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        for (gchar** pair = pairs; *pair; ++pair) {
            gchar** kv = g_strsplit(*pair, "=", 2);
            if (kv[0] && kv[1])
                apply_setting(settings, kv[0], kv[1]);
            g_strfreev(kv);
        }
        g_strfreev(pairs);
    }
    const char* cache_model = getenv("SELKWARDEN_MEASURE_CACHE_MODEL");
    if (cache_model && *cache_model)
        webkit_web_context_set_cache_model(webkit_web_view_get_context(view),
                                           (WebKitCacheModel)g_ascii_strtoll(cache_model, NULL, 10));
}

static int default_memory_pressure(void)
{
    const char* value = getenv("SELKWARDEN_MEASURE_DEFAULT_MEMORY_PRESSURE");
    // Read on every call; any value whose first character is '1' counts.
    return value && *value == '1';
}

// Defines exported functions with the names of WebKit's memory-pressure setters, which the preload
// puts ahead of WebKit's own. When defaults are asked for, they return without effect. Otherwise
// each one looks up the next definition once with RTLD_NEXT, keeps it in its own static and
// forwards the call.
#define IGNORED_WHEN_DEFAULT(name, type)                                                  \
    void name(WebKitMemoryPressureSettings* settings, type value)                         \
    {                                                                                     \
        static void (*real)(WebKitMemoryPressureSettings*, type);                         \
        if (default_memory_pressure())                                                    \
            return;                                                                       \
        if (!real)                                                                        \
            real = (void (*)(WebKitMemoryPressureSettings*, type))dlsym(RTLD_NEXT, #name); \
        real(settings, value);                                                            \
    }

IGNORED_WHEN_DEFAULT(webkit_memory_pressure_settings_set_memory_limit, guint)
IGNORED_WHEN_DEFAULT(webkit_memory_pressure_settings_set_conservative_threshold, gdouble)
IGNORED_WHEN_DEFAULT(webkit_memory_pressure_settings_set_strict_threshold, gdouble)
IGNORED_WHEN_DEFAULT(webkit_memory_pressure_settings_set_kill_threshold, gdouble)
IGNORED_WHEN_DEFAULT(webkit_memory_pressure_settings_set_poll_interval, gdouble)

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    (void)data;
    // Only the finished load triggers the measurement; the started, redirected and committed
    // events pass through.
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
    // Length -1 means the script ends at its NUL, and the result arrives in on_timings.
    webkit_web_view_evaluate_javascript(view, script, -1, NULL, NULL, NULL, on_timings, NULL);
}

// Interposes WebKit's load_uri, the point where the view exists but its page has not yet started
// loading.
void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri)
{
    static void (*real)(WebKitWebView*, const gchar*);
    if (!real)
        real = (void (*)(WebKitWebView*, const gchar*))dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    // Connected before the real load starts, so that load's finished event cannot be missed.
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    // Overrides are applied before the load, so the page runs with them from the start.
    apply_overrides(view);
    real(view, uri);
}
