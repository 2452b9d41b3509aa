// Recording the window's dialogs (see dialog_recorder.h).
#include "dialog_recorder.h"

#include <gtest/gtest.h>

#include "ui/kit/alert_dialog.h"

// Registers a static callback with the recorder itself as its context, so the object must stay at
// one address until the destructor unregisters it. Each reported dialog is copied into a list and
// answered at once.
DialogRecorder::DialogRecorder() { alert_dialog_set_observer_for_test(Observe, this); }

DialogRecorder::~DialogRecorder() { alert_dialog_set_observer_for_test(nullptr, nullptr); }

RecordedDialog DialogRecorder::Last() const {
    if (m_dialogs.empty()) {
        ADD_FAILURE() << "no dialog was shown";
        return {};
    }
    return m_dialogs.back();
}

int DialogRecorder::Observe(const AlertDialogRecord& dialog, void* self) {
    auto* recorder = static_cast<DialogRecorder*>(self);
    RecordedDialog record{dialog.title, dialog.text, dialog.kind, {}};
    for (int i = 0; dialog.buttons && dialog.buttons[i]; ++i) record.buttons.push_back(dialog.buttons[i]);
    recorder->m_dialogs.push_back(record);
    // kDismiss resolves to this dialog's own cancel button, whatever its number is.
    return recorder->m_answer == kDismiss ? dialog.cancelButton : recorder->m_answer;
}
