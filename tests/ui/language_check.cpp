// What a window shows, read for its language (see language_check.h).
#include "language_check.h"

#include <iterator>
#include <regex>

#include "gtk_test_support.h"

namespace {

// Words the interface writes in one of its languages only (none of them is a
// product name, a demo name or a word both languages share).
const char* const kSpanishOnly[] = {"Espacios", "Configuración", "Contraseña", "Ingresar", "Registrarse", "Idioma",
                                    "Volumen", "Dispositivo", "Enviar", "Usuarios", "Iniciar", "Crear", "Cerrar",
                                    "sesión", "Selecciona", "Predeterminado", "Prueba", "Cuenta", "Invitar",
                                    "Escribe", "Volver", "ruido", "Elige", "Procesamiento"};
const char* const kEnglishOnly[] = {"Spaces", "Settings", "Password", "Register", "Language", "Volume", "Device",
                                    "Send", "Users", "Sign", "Create", "Close", "Select", "Default", "Test",
                                    "Account", "Invite", "Write", "Back", "Noise", "Choose",
                                    "Processing", "Pending"};

void AddText(std::vector<std::string>* texts, const char* text) {
    if (text && text[0]) texts->push_back(text);
}

// Hidden widgets are skipped (the toolkit's own, such as a drop-down's search
// entry, and parts shown only in some states); pages of a stack or notebook
// that are not on top are read, as the user gets to them.
void Collect(GtkWidget* widget, GtkWidget* skip, std::vector<std::string>* texts) {
    if (widget == skip || !gtk_widget_get_visible(widget)) return;
    if (GTK_IS_LABEL(widget)) AddText(texts, gtk_label_get_text(GTK_LABEL(widget)));
    if (GTK_IS_BUTTON(widget)) AddText(texts, gtk_button_get_label(GTK_BUTTON(widget)));
    if (GTK_IS_TEXT(widget)) AddText(texts, gtk_text_get_placeholder_text(GTK_TEXT(widget)));
    if (GTK_IS_WINDOW(widget)) AddText(texts, gtk_window_get_title(GTK_WINDOW(widget)));
    AddText(texts, gtk_widget_get_tooltip_text(widget));
    if (GTK_IS_DROP_DOWN(widget)) {
        GListModel* model = gtk_drop_down_get_model(GTK_DROP_DOWN(widget));
        if (model && GTK_IS_STRING_LIST(model)) {
            for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
                AddText(texts, gtk_string_list_get_string(GTK_STRING_LIST(model), i));
            }
        }
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        Collect(child, skip, texts);
    }
}

}  // namespace

std::vector<std::string> ShownTexts(GtkWidget* root, GtkWidget* skip) {
    std::vector<std::string> texts;
    if (root) Collect(root, skip, &texts);
    return texts;
}

// The first text that holds the word (a whole word), or null.
const std::string* TextWithWord(const std::vector<std::string>& texts, const std::string& word) {
    // Letters of both languages: a word ends where none of them follows.
    const std::regex whole("(^|[^A-Za-zÁÉÍÓÚÑáéíóúñü])" + word + "($|[^A-Za-zÁÉÍÓÚÑáéíóúñü])");
    for (const std::string& text : texts) {
        if (std::regex_search(text, whole)) return &text;
    }
    return nullptr;
}

bool HasWord(const std::vector<std::string>& texts, const std::string& word) {
    return TextWithWord(texts, word) != nullptr;
}

std::vector<std::string> WordsOfTheOtherLanguage(const std::vector<std::string>& texts, int language) {
    std::vector<std::string> found;
    auto check = [&](const char* const* words, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (const std::string* text = TextWithWord(texts, words[i])) found.push_back(std::string(words[i]) + " in: " + *text);
        }
    };
    if (language == 1) check(kSpanishOnly, std::size(kSpanishOnly));
    else check(kEnglishOnly, std::size(kEnglishOnly));
    return found;
}
