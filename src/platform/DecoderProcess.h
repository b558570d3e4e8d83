#pragma once
// The program's decoder mode: the same executable, started by DecoderPool with the decoder
// arguments, serves RAW decode requests (LibRawDecoding) over the socket it was given until that
// socket closes, and ends with the process that started it. It creates no application object,
// loads no platform plugin and opens no window; its own memory and descriptors are all it
// touches besides the files it is handed.
//
// Every main() of a program that may decode RAW files (the program, its test and benchmark
// executables) calls serveIfAsked() first, so each of them can serve as its own decoder. There,
// before the program has a thread, it also makes the decoder starter, a copy of itself that
// makes each decoder as a copy of itself in turn, far quicker than starting the executable.
#include <optional>
#include <sys/types.h>

namespace DecoderProcess {

// When the arguments start this process as a decoder, serves requests and ends the process
// (never returns). Otherwise returns at once, noting that this program has a decoder mode.
void serveIfAsked(int argc, char** argv);

// Whether serveIfAsked() has returned in this process: it may start decoders of itself.
bool canStartDecoders();

// A decoder made by the starter: its process, the program's end of its socket and a process
// descriptor for it (-1 where the system gives none). The starter, not the program, reaps it.
struct Started {
    pid_t pid = -1;
    int socket = -1;
    int pidfd = -1;
};
// A new decoder from the starter; nullopt when there is no starter (any more): the caller then
// starts the executable itself. Any thread.
std::optional<Started> startFromStarter();
// The starter's process (-1 when there is none), for tests.
pid_t starterProcess();

// Whether this process is a decoder.
bool isDecoder();

// Ends the process unless it is a decoder: LibRaw never runs in the program's own process.
void requireDecoder();

} // namespace DecoderProcess
