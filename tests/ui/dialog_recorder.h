// The one way tests see message dialogs and questions: while a recorder
// lives, every dialog of the window (GUI_ShowMessage and the alert dialogs)
// is recorded with its title, text and kind instead of opening a window, and
// answered with the button the test chose.
//
//   DialogRecorder dialogs;
//   ClickButton(g_login_btn);
//   ASSERT_EQ(dialogs.Count(), 1u);
//   EXPECT_EQ(dialogs.Last().text, "Please enter a valid email.");
#pragma once
#include <string>
#include <vector>

struct AlertDialogRecord;

struct RecordedDialog {
    std::string title;
    std::string text;
    int kind = 0;  // 0 information, 1 warning, 2 question, 3 error
    std::vector<std::string> buttons;
};

class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    // The button that later dialogs are answered with; without a choice a
    // dialog is dismissed (its cancel button).
    void AnswerWith(int button) { m_answer = button; }
    // Later dialogs are dismissed again (Escape, or the window closed).
    void AnswerByDismissing() { m_answer = kDismiss; }
    size_t Count() const { return m_dialogs.size(); }
    const std::vector<RecordedDialog>& Dialogs() const { return m_dialogs; }
    // The last dialog; an empty record (and a test failure) when there is none.
    RecordedDialog Last() const;
    void Clear() { m_dialogs.clear(); }

private:
    static int Observe(const AlertDialogRecord& dialog, void* self);

    std::vector<RecordedDialog> m_dialogs;
    int m_answer = kDismiss;
    static constexpr int kDismiss = -1000;
};
