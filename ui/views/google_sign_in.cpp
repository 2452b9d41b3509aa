// Google sign-in from the login page (see google_sign_in.h). UI thread only.
#include "ui/views/google_sign_in.h"

#include "backend/endpoints.h"
#include "backend/request_queue.h"
#include "platform/text.h"
#include "ui/model/google_sign_in_state.h"
#include "ui/kit/loading_popup.h"
#include "ui/views/login_page.h"
#include "ui/model/login_page_state.h"
#include "ui/model/localization.h"
#include "ui/views/server_field.h"
#include "ui/kit/ui_kit.h"
#include "ui/kit/alert_dialog.h"
#include "ui/shell/gui_gtk.h"

GtkWidget* g_google_connecting_popup = nullptr;

/* --- Popup --- */

void show_google_connecting_popup() { show_progress_popup(&g_google_connecting_popup, tr("msg_google_connecting")); }

void hide_google_connecting_popup() { hide_progress_popup(&g_google_connecting_popup); }

/* --- Icon --- */

GtkWidget* create_google_icon_image() {
    char path[512];
    if (!ui_find_resource("google-auth.svg", path, sizeof(path))) {
        return gtk_image_new_from_icon_name("web-browser-symbolic");
    }
    GtkWidget* image = gtk_image_new_from_file(path);
    gtk_image_set_pixel_size(GTK_IMAGE(image), 18);
    return image;
}

/* --- Handlers --- */

namespace {

void set_google_button_waiting(bool waiting) {
    if (g_google_login_btn) gtk_widget_set_sensitive(g_google_login_btn, !waiting);
}

// The question to the service before the sign-in starts.
RequestLane s_discovery_lane;

void on_google_sign_in_finished(const GoogleSignInResult& result) {
    hide_google_connecting_popup();
    set_google_button_waiting(false);
    if (!result.ok) {
        GUI_ShowMessage(tr("msg_title_google"), result.error[0] ? result.error : tr("msg_google_failed"),
                        ALERT_DIALOG_ERROR);
        return;
    }
    // Without an e-mail the user name stands in for it.
    store_signed_in_identity(result.username, result.email, result.token, result.username);
    open_hub_after_sign_in();
}

void retry_google_sign_in() { on_google_login_clicked(nullptr, nullptr); }

}  // namespace

void on_google_login_clicked(GtkButton*, gpointer) {
    UI_ASSERT_UI_THREAD();
    if (google_sign_in_running() || RequestQueue_Busy(s_discovery_lane)) return;
    if (!server_field_ready_for_sign_in(retry_google_sign_in)) return;
    set_google_button_waiting(true);
    show_google_connecting_popup();
    // The service is asked what it offers first (once per address), off the UI thread.
    select_backend_for_sign_in_async(s_discovery_lane, server_field_backend_url(), [] {
        if (!google_sign_in_start(on_google_sign_in_finished)) on_google_sign_in_finished(GoogleSignInResult{});
    });
}

void on_google_login_btn_destroy(GtkWidget*, gpointer) {
    google_sign_in_stop();
    hide_google_connecting_popup();
}
