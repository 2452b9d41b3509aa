// Hands work from a worker thread (voice network thread, chat worker) to the
// user interface thread: a one-shot idle callback on the default GLib main
// context, which the GTK main loop runs. Only the UI thread may touch
// widgets, the hub's state and the core's roster, so events for them travel
// this way. GLib only; no GTK.
#pragma once

// A task that receives a private copy of the text it was posted with
// (null stays null) and a small number (a message kind, a flag).
typedef void (*MainLoopTextTask)(int number, const char* text);
// A task that owns a heap record; destroy (may be null) frees it after the
// task ran, or when the task can never run.
typedef void (*MainLoopRecordTask)(void* record);
typedef void (*MainLoopRecordDestroy)(void* record);

// Queue task(number, copy of text) to run once on the main loop. Callable from any thread.
void MainLoop_PostText(MainLoopTextTask task, int number, const char* text);
// Like MainLoop_PostText, but runs the task at once when the caller is the
// main loop's thread inside a dispatch, so UI-thread callers keep their order.
void MainLoop_RunOrPostText(MainLoopTextTask task, int number, const char* text);
// Queue task(record) to run once on the main loop; destroy(record) follows it.
void MainLoop_PostRecord(MainLoopRecordTask task, void* record, MainLoopRecordDestroy destroy);
