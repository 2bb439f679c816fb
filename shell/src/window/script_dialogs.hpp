#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace shell {

// A page's alert, confirm or prompt, shown as the application's own dialog instead of the web
// view's dialog, which is titled with the page's address and labelled in English.
enum class ScriptDialogKind { Alert, Confirm, Prompt };

struct ScriptDialogRequest {
    ScriptDialogKind kind;
    std::string message;
    std::string default_text;  // the prompt's field starts with it
};

// What the page's call returns: confirm's choice, and prompt's text (none when declined).
struct ScriptDialogAnswer {
    bool confirmed = false;
    std::optional<std::string> text;
};

// A dialog titled `title`, modal to parent, with "Abbrechen" (GTK_RESPONSE_CANCEL, not for an
// alert) and "OK" (GTK_RESPONSE_OK, the default); not yet shown.
GtkWidget* new_script_dialog(GtkWindow* parent, const std::string& title,
                             const ScriptDialogRequest& request);

// The answer of a dialog made by new_script_dialog that ended with response.
ScriptDialogAnswer script_dialog_answer(GtkWidget* dialog, int response);

// From now on the view's alerts, confirms and prompts show in such dialogs, except while
// automation_drives() says that WebDriver drives the view: its alert commands work only on the
// view's own dialogs.
void use_own_script_dialogs(WebKitWebView* view, GtkWindow* parent, std::string title,
                            std::function<bool()> automation_drives);

}  // namespace shell
