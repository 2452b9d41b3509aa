// One-shot idle hand-over to the default main context (the UI thread).
#include "platform/main_loop_post.h"

#include <glib.h>

#include <atomic>

namespace {

struct PostedText {
    MainLoopTextTask task;
    int number;
    char* text;
    // Published with release/acquire so that ThreadSanitizer, which cannot see
    // the main context's own lock, sees the copy complete before it is read.
    std::atomic<bool> ready{false};
};

struct PostedRecord {
    MainLoopRecordTask task;
    void* record;
    MainLoopRecordDestroy destroy;
    std::atomic<bool> ready{false};
};

gboolean RunPostedText(gpointer data) {
    auto* posted = static_cast<PostedText*>(data);
    if (posted->ready.load(std::memory_order_acquire)) posted->task(posted->number, posted->text);
    return G_SOURCE_REMOVE;
}

void FreePostedText(gpointer data) {
    auto* posted = static_cast<PostedText*>(data);
    posted->ready.load(std::memory_order_acquire);
    g_free(posted->text);
    delete posted;
}

gboolean RunPostedRecord(gpointer data) {
    auto* posted = static_cast<PostedRecord*>(data);
    if (posted->ready.load(std::memory_order_acquire)) posted->task(posted->record);
    return G_SOURCE_REMOVE;
}

void FreePostedRecord(gpointer data) {
    auto* posted = static_cast<PostedRecord*>(data);
    posted->ready.load(std::memory_order_acquire);
    if (posted->destroy) posted->destroy(posted->record);
    delete posted;
}

}  // namespace

void MainLoop_PostText(MainLoopTextTask task, int number, const char* text) {
    if (!task) return;
    auto* posted = new PostedText;
    posted->task = task;
    posted->number = number;
    posted->text = g_strdup(text);
    posted->ready.store(true, std::memory_order_release);
    // g_idle_add_full attaches to the default context and wakes it; it is
    // safe from any thread. (g_main_context_invoke is not used from workers:
    // between two iterations it may acquire the context and run the task on
    // the worker itself.)
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunPostedText, posted, FreePostedText);
}

void MainLoop_RunOrPostText(MainLoopTextTask task, int number, const char* text) {
    if (!task) return;
    if (g_main_context_is_owner(g_main_context_default())) {
        task(number, text);
        return;
    }
    MainLoop_PostText(task, number, text);
}

void MainLoop_PostRecord(MainLoopRecordTask task, void* record, MainLoopRecordDestroy destroy) {
    if (!task) {
        if (destroy) destroy(record);
        return;
    }
    auto* posted = new PostedRecord;
    posted->task = task;
    posted->record = record;
    posted->destroy = destroy;
    posted->ready.store(true, std::memory_order_release);
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, RunPostedRecord, posted, FreePostedRecord);
}
