// One socket on the GLib main loop: readiness to read and to write and one
// deadline, all delivered to one callback by a single source. The socket
// itself stays the owner's to close.
#pragma once
#include <glib.h>

#include <functional>

struct SocketEvents {
    bool readable = false;
    bool writable = false;
    bool failed = false;    // error or hang-up reported by poll
    bool deadline = false;  // the deadline has passed (it is cleared first)
};

class SocketWatch {
public:
    using Callback = std::function<void(const SocketEvents&)>;
    SocketWatch(int fd, Callback callback);
    ~SocketWatch() { Stop(); }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;

    // No more callbacks (the source is destroyed; the socket is left open).
    // Allowed inside the callback; the watch itself must outlive the callback.
    void Stop();
    void Want(bool read, bool write);
    // A monotonic time (g_get_monotonic_time) or -1 for none.
    void SetDeadline(gint64 monotonicUs);
    gint64 Deadline() const { return deadline_; }

private:
    static gboolean Dispatch(GSource* source, GSourceFunc, gpointer);

    GSource* source_ = nullptr;
    gpointer tag_ = nullptr;
    gint64 deadline_ = -1;
    Callback callback_;
};
