// Sockets for the servers that tests play themselves: bound to 127.0.0.1 on a
// port the system picks, so parallel tests never collide on a port.
#pragma once

// A socket of this type (SOCK_STREAM or SOCK_DGRAM, flags such as
// SOCK_CLOEXEC may be or-ed in) bound to 127.0.0.1 (or another loopback
// address) on a free port, already listening when it is a stream socket. Its
// descriptor with *port set, or -1 (nothing left open) on failure.
int OpenLoopbackSocket(int type, int* port, int backlog = 16, const char* address = "127.0.0.1");
