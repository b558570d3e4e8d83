#pragma once
// The program's decoder mode: the same executable, started by DecoderPool with the decoder
// arguments, serves RAW decode requests (LibRawDecoding) over the socket it was given until that
// socket closes, and ends with the process that started it. It creates no application object,
// loads no platform plugin and opens no window; its own memory and descriptors are all it
// touches besides the files it is handed.
//
// Every main() of a program that may decode RAW files (the program, its test and benchmark
// executables) calls serveIfAsked() first, so each of them can serve as its own decoder.
namespace DecoderProcess {

// When the arguments start this process as a decoder, serves requests and ends the process
// (never returns). Otherwise returns at once, noting that this program has a decoder mode.
void serveIfAsked(int argc, char** argv);

// Whether serveIfAsked() has returned in this process: it may start decoders of itself.
bool canStartDecoders();

// Whether this process is a decoder.
bool isDecoder();

// Ends the process unless it is a decoder: LibRaw never runs in the program's own process.
void requireDecoder();

} // namespace DecoderProcess
