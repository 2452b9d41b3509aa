// A socket's readiness and deadline on the main loop (see socket_watch.h).
#include "server/socket_watch.h"

namespace {

// The GSource must stay the first member, because GLib allocates and passes the whole struct as a
// GSource pointer and the casts rely on that.
struct WatchSource {
    GSource source;
    SocketWatch* owner;
};

}  // namespace

gboolean SocketWatch::Dispatch(GSource* source, GSourceFunc, gpointer) {
    SocketWatch* watch = reinterpret_cast<WatchSource*>(source)->owner;
    // Stop clears the owner, so a dispatch already due does not reach a stopped watch.
    if (!watch) return G_SOURCE_REMOVE;
    const GIOCondition got = g_source_query_unix_fd(source, watch->tag_);
    SocketEvents events;
    events.readable = (got & G_IO_IN) != 0;
    events.writable = (got & G_IO_OUT) != 0;
    events.failed = (got & (G_IO_ERR | G_IO_HUP | G_IO_NVAL)) != 0;
    if (watch->deadline_ >= 0 && g_source_get_time(source) >= watch->deadline_) {
        events.deadline = true;
        // Cleared before the callback, so that the callback can set a new deadline; a past ready
        // time left in place would wake the loop again and again.
        watch->SetDeadline(-1);
    }
    // The callback may stop the watch: nothing of it is touched afterwards.
    watch->callback_(events);
    return G_SOURCE_CONTINUE;
}

SocketWatch::SocketWatch(int fd, Callback callback) : callback_(std::move(callback)) {
    // Without prepare and check functions, GLib decides from the descriptor and the ready time
    // alone.
    static GSourceFuncs funcs = {nullptr, nullptr, Dispatch, nullptr, nullptr, nullptr};
    source_ = g_source_new(&funcs, sizeof(WatchSource));
    // Set before attaching, since Dispatch reads it.
    reinterpret_cast<WatchSource*>(source_)->owner = this;
    tag_ = g_source_add_unix_fd(source_, fd, G_IO_IN);
    g_source_attach(source_, nullptr);
}

void SocketWatch::Stop() {
    if (!source_) return;
    reinterpret_cast<WatchSource*>(source_)->owner = nullptr;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
}

void SocketWatch::Want(bool read, bool write) {
    if (!source_) return;
    // With both false the descriptor stays watched, and poll still reports errors and hang-ups.
    int condition = (read ? G_IO_IN : 0) | (write ? G_IO_OUT : 0);
    g_source_modify_unix_fd(source_, tag_, static_cast<GIOCondition>(condition));
}

void SocketWatch::SetDeadline(gint64 monotonicUs) {
    deadline_ = monotonicUs;
    if (!source_) return;
    g_source_set_ready_time(source_, monotonicUs);
}
