// The page's alerts, confirms and prompts as the application's own dialogs. Needs a display:
// ctest runs it on a virtual one of its own (with_display.sh). GTK is started by
// display_test_main.cpp.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <vector>

#include "script_dialogs.hpp"

namespace shell {
namespace {

// The labels of the dialog's buttons, in the order they stand.
std::vector<std::string> button_labels(GtkWidget* dialog) {
    GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    std::vector<std::string> labels;
    if (!ok)
        return labels;
    GList* buttons = gtk_container_get_children(GTK_CONTAINER(gtk_widget_get_parent(ok)));
    for (GList* b = buttons; b; b = b->next)
        labels.emplace_back(gtk_button_get_label(GTK_BUTTON(b->data)));
    g_list_free(buttons);
    return labels;
}

std::string message_of(GtkWidget* dialog) {
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    std::string message = text ? text : "";
    g_free(text);
    return message;
}

void type_into_field(GtkWidget* dialog, const char* text) {
    GList* widgets = gtk_container_get_children(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
    for (GList* w = widgets; w; w = w->next) {
        if (GTK_IS_ENTRY(w->data))
            gtk_entry_set_text(GTK_ENTRY(w->data), text);
    }
    g_list_free(widgets);
}

class ScriptDialogs : public testing::Test {
protected:
    void SetUp() override { m_parent = gtk_window_new(GTK_WINDOW_TOPLEVEL); }
    void TearDown() override { gtk_widget_destroy(m_parent); }
    GtkWindow* parent() { return GTK_WINDOW(m_parent); }

private:
    GtkWidget* m_parent = nullptr;
};

TEST_F(ScriptDialogs, AreTheApplicationsOwnModalDialogsWithGermanButtons) {
    struct Case {
        ScriptDialogKind kind;
        std::vector<std::string> buttons;
        bool has_field;
    };
    const Case cases[] = {
        {ScriptDialogKind::Confirm, {"Abbrechen", "OK"}, false},
        {ScriptDialogKind::Prompt, {"Abbrechen", "OK"}, true},
        {ScriptDialogKind::Alert, {"OK"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        GtkWidget* dialog = new_script_dialog(parent(), "Selkwarden",
                                              {c.kind, "Diesen Eintrag wirklich löschen?", ""});
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Selkwarden");
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent());
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        EXPECT_TRUE(gtk_window_get_destroy_with_parent(GTK_WINDOW(dialog)));
        EXPECT_EQ(message_of(dialog), "Diesen Eintrag wirklich löschen?");
        EXPECT_EQ(button_labels(dialog), c.buttons);
        // Return answers OK, as in the web view's own dialog.
        EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog)),
                  gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
        GtkWidget* cancel =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_EQ(cancel != nullptr, c.kind != ScriptDialogKind::Alert);
        EXPECT_EQ(script_dialog_answer(dialog, GTK_RESPONSE_OK).text.has_value(), c.has_field);
        gtk_widget_destroy(dialog);
    }
}

TEST_F(ScriptDialogs, AnswerTheChoiceAndThePromptsTextOnlyWhenAccepted) {
    struct Case {
        const char* what;
        ScriptDialogKind kind;
        int response;
        bool confirmed;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"confirm accepted", ScriptDialogKind::Confirm, GTK_RESPONSE_OK, true, std::nullopt},
        {"confirm declined", ScriptDialogKind::Confirm, GTK_RESPONSE_CANCEL, false, std::nullopt},
        {"confirm closed (Escape)", ScriptDialogKind::Confirm, GTK_RESPONSE_DELETE_EVENT, false,
         std::nullopt},
        {"prompt accepted", ScriptDialogKind::Prompt, GTK_RESPONSE_OK, true, "Vorgabe geändert"},
        {"prompt declined", ScriptDialogKind::Prompt, GTK_RESPONSE_CANCEL, false, std::nullopt},
        {"prompt closed (Escape)", ScriptDialogKind::Prompt, GTK_RESPONSE_DELETE_EVENT, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GtkWidget* dialog = new_script_dialog(parent(), "Selkwarden", {c.kind, "Name?", "Vorgabe"});
        if (c.kind == ScriptDialogKind::Prompt) {
            // The field starts with the page's default; the user changes it.
            ASSERT_EQ(script_dialog_answer(dialog, GTK_RESPONSE_OK).text, "Vorgabe");
            type_into_field(dialog, "Vorgabe geändert");
        }
        const ScriptDialogAnswer answer = script_dialog_answer(dialog, c.response);
        EXPECT_EQ(answer.confirmed, c.confirmed);
        EXPECT_EQ(answer.text, c.text);
        gtk_widget_destroy(dialog);
    }
}

}  // namespace
}  // namespace shell
