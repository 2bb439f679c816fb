/*
 * Shows the page's alert, confirm and prompt in GTK message dialogs. use_own_script_dialogs ties a
 * DialogSetup to the view's script-dialog signal. on_script_dialog builds a dialog through
 * new_script_dialog and keeps a reference on the request in an OpenDialog. on_response turns the
 * user's choice into the page's result through script_dialog_answer, closes the request and frees
 * both. A prompt's entry travels on the dialog object under kEntryKey.
 */
#include "script_dialogs.hpp"

#include <utility>

namespace shell {

namespace {

// new_script_dialog stores a prompt's entry under this key and script_dialog_answer looks it up
// there; a dialog without it yields no text.
constexpr const char* kEntryKey = "selkwarden-prompt-entry";

// Owned by the signal connection: its destroy notify in use_own_script_dialogs deletes it.
struct DialogSetup {
    GtkWindow* parent;
    std::string title;
    std::function<bool()> automation_drives;
};

// One dialog the page is waiting for.
struct OpenDialog {
    // Referenced in on_script_dialog and released in on_response, so it lives until the user
    // answers.
    WebKitScriptDialog* request;
    ScriptDialogKind kind;
};

std::optional<ScriptDialogKind> kind_of(WebKitScriptDialogType type) {
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            return ScriptDialogKind::Alert;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            return ScriptDialogKind::Confirm;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            return ScriptDialogKind::Prompt;
        default:
            // Leaving the page: the application's page never asks.
            return std::nullopt;
    }
}

// Any response but OK counts as declined, including closing the dialog's window. The result is set
// before webkit_script_dialog_close, so the page's call returns it.
void on_response(GtkDialog* dialog, int response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    const ScriptDialogAnswer answer = script_dialog_answer(GTK_WIDGET(dialog), response);
    if (open->kind == ScriptDialogKind::Confirm)
        webkit_script_dialog_confirm_set_confirmed(open->request, answer.confirmed);
    // A declined prompt sets no text, because script_dialog_answer gives none then.
    if (open->kind == ScriptDialogKind::Prompt && answer.text)
        webkit_script_dialog_prompt_set_text(open->request, answer.text->c_str());
    webkit_script_dialog_close(open->request);
    webkit_script_dialog_unref(open->request);
    delete open;
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* request, gpointer data) {
    auto* setup = static_cast<DialogSetup*>(data);
    const auto kind = kind_of(webkit_script_dialog_get_dialog_type(request));
    // FALSE leaves the request to the view's own dialog: for types without a kind, and whenever
    // automation drives the view.
    if (!kind || setup->automation_drives())
        return FALSE;
    ScriptDialogRequest asked{*kind, webkit_script_dialog_get_message(request), {}};
    if (*kind == ScriptDialogKind::Prompt) {
        const char* text = webkit_script_dialog_prompt_get_default_text(request);
        // A prompt without a default text starts with an empty field.
        asked.default_text = text ? text : "";
    }
    GtkWidget* dialog = new_script_dialog(setup->parent, setup->title, asked);
    // Answered when the user answers; the page's call waits until then.
    auto* open = new OpenDialog{webkit_script_dialog_ref(request), *kind};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    // TRUE marks the request as handled here, so the view shows no dialog of its own.
    return TRUE;
}

}  // namespace

GtkWidget* new_script_dialog(GtkWindow* parent, const std::string& title,
                             const ScriptDialogRequest& request) {
    // The "%s" format keeps any % in the page's message from being read as a conversion.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        request.kind == ScriptDialogKind::Alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    if (request.kind != ScriptDialogKind::Alert)
        gtk_dialog_add_button(GTK_DIALOG(dialog), "Abbrechen", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (request.kind == ScriptDialogKind::Prompt) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), request.default_text.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_container_add(
            GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry);
        // Stored on the dialog because the answer has no other way to reach the entry.
        g_object_set_data(G_OBJECT(dialog), kEntryKey, entry);
    }
    return dialog;
}

ScriptDialogAnswer script_dialog_answer(GtkWidget* dialog, int response) {
    ScriptDialogAnswer answer;
    answer.confirmed = response == GTK_RESPONSE_OK;
    auto* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), kEntryKey));
    // Text only for a confirmed dialog that has an entry, so an alert or confirm never carries
    // text.
    if (answer.confirmed && entry)
        answer.text = gtk_entry_get_text(GTK_ENTRY(entry));
    return answer;
}

void use_own_script_dialogs(WebKitWebView* view, GtkWindow* parent, std::string title,
                            std::function<bool()> automation_drives) {
    auto* setup = new DialogSetup{parent, std::move(title), std::move(automation_drives)};
    g_signal_connect_data(
        view, "script-dialog", G_CALLBACK(on_script_dialog), setup,
        [](gpointer data, GClosure*) { delete static_cast<DialogSetup*>(data); }, GConnectFlags(0));
}

}  // namespace shell
