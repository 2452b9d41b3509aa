// The editable adapter on real GTK entries (under Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "ui/kit/editable_input.h"
#include "platform/input_sanitizers.h"

namespace {

// Puts text into a plain and a password entry and reads it back through the sanitizer passed in,
// ending with a null widget and a null sanitizer. Widgets need a display, so GTK is initialised
// once before the tests.
class EditableInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display"; }
};

TEST_F(EditableInputTest, ReadsTheWidgetThroughTheSanitizer) {
    GtkWidget* entry = gtk_entry_new();
    // A new widget's reference is floating; sinking it makes the test the owner, matched by the
    // unref at the end.
    g_object_ref_sink(entry);
    GtkEditable* editable = GTK_EDITABLE(entry);
    EXPECT_STREQ(get_sanitized_editable_text(editable, sanitize_email), "");
    gtk_editable_set_text(editable, "  Ana@Example.COM ");
    EXPECT_STREQ(get_sanitized_editable_text(editable, sanitize_email), "ana@example.com");
    GtkWidget* password = gtk_password_entry_new();
    g_object_ref_sink(password);
    gtk_editable_set_text(GTK_EDITABLE(password), "pa ss\tword");
    EXPECT_STREQ(get_sanitized_editable_text(GTK_EDITABLE(password), sanitize_password_input), "pa ssword");
    EXPECT_STREQ(get_sanitized_editable_text(nullptr, sanitize_email), "");
    EXPECT_STREQ(get_sanitized_editable_text(editable, nullptr), "");
    g_object_unref(password);
    g_object_unref(entry);
}

}  // namespace
