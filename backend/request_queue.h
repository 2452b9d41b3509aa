// Requests off the UI thread. A screen hands a request's exchange (the
// blocking HTTP call, on copies of what it needs) to a small pool of request
// threads and gets its answer back on the UI thread as one record, through
// MainLoop_PostRecord. Each request belongs to a lane (a screen or a flow)
// and carries the lane's generation and the sign-in's generation from when
// it was sent: when the user left that screen (the lane moved on) or signed
// out meanwhile, the answer is dropped, never applied.
//
// Submit, the lane functions and the answers run on the UI thread; the work
// runs on a request thread and must touch nothing but its own record.
#pragma once
#include <cstdint>
#include <functional>

// A screen's or a flow's requests. Lanes are module state of their screens
// and live for the whole run.
struct RequestLane {
    uint64_t generation = 0;
    uint64_t session = 0;  // the sign-in's generation when it last sent
    int current = 0;       // answers still to come that will be applied
};

using RequestWork = std::function<void()>;    // on a request thread
using RequestAnswer = std::function<void()>;  // on the UI thread

// Runs work on a request thread, then answer on the UI thread unless the
// lane or the sign-in moved on meanwhile. Requests of one lane may run side
// by side; a flow that needs an order sends the next from the answer.
void RequestQueue_Submit(RequestLane& lane, RequestWork work, RequestAnswer answer);
// A wait for a worker's flag without blocking: settled() is asked at once
// and then every 20 ms on the main loop until it holds or timeout_ms pass;
// then follows on the UI thread (at once when settled() already held). The
// wait counts as a request of the lane under way and is dropped like one.
void RequestQueue_WaitFor(RequestLane& lane, std::function<bool()> settled, uint32_t timeout_ms,
                          RequestAnswer then);
// The user left the lane's screen: the answers under way are dropped.
void RequestQueue_Advance(RequestLane& lane);
// True while an answer of the lane is still to come that will be applied.
bool RequestQueue_Busy(const RequestLane& lane);
// Sign-out: every answer under way, of every lane, is dropped.
void RequestQueue_EndSession();
// The sign-in's generation: it moves on at each RequestQueue_EndSession.
uint64_t RequestQueue_Session();
// Answers still to come, of every lane.
int RequestQueue_InFlight();
// Ends the exchanges under way and stops the request threads; the answers
// still to come are dropped. At the end of the run (also called at exit).
void RequestQueue_Shutdown();
