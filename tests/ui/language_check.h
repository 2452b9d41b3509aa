// Reading a window the way a person sees its language: every text below a
// widget (labels, button labels, tooltips, placeholders, drop-down items,
// window titles), and the words among them that only the other language
// uses. Chat messages and space names are what users wrote, not the
// interface's, so a subtree can be left out.
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <vector>

// Every text shown below root (root included), skipping the subtree of skip.
std::vector<std::string> ShownTexts(GtkWidget* root, GtkWidget* skip = nullptr);
// The words of texts that exist only in the other language than language
// (0 Spanish, 1 English), each with the first text that holds it.
std::vector<std::string> WordsOfTheOtherLanguage(const std::vector<std::string>& texts, int language);
// Whether some text holds the word (a whole word).
bool HasWord(const std::vector<std::string>& texts, const std::string& word);
