#pragma once
// The messages between the program and its decoder processes (DecoderPool and DecoderProcess).
// Both ends are the same executable, so the layout is shared as it stands. One request, one
// reply, each one message on a sequenced-packet socket; the file travels as an open descriptor
// with the request, pixels and JPEG bytes as a memory file (memfd) with the reply, mapped by the
// program in place. The program checks every field of a reply before it uses it: a decoder may
// have been led astray by the file it read.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace DecoderProtocol {

inline constexpr uint32_t kMagic = 0x56444543; // "VDEC"
// The argument that starts the program as a decoder: program, this, socket descriptor, parent pid.
inline constexpr const char* kModeArgument = "--vantelle-decoder";

enum class Kind : uint32_t {
    Facts = 1,     // the facts LibRaw reads when it opens the file
    Thumbnail = 2, // LibRaw's embedded thumbnail, else the sensor data rendered
    Render = 3,    // the sensor data rendered
    // For tests of the program's side: the decoder crashes, never answers, ends without a word,
    // or asks for more memory than it allows itself, as a decoder led astray by a damaged file
    // would.
    TestCrash = 100,
    TestHang = 101,
    TestExit = 102,
    TestExhaustMemory = 103,
};

struct Request {
    uint32_t magic = kMagic;
    Kind kind = Kind::Facts;
    int32_t maxPixelSize = 0; // longest side wanted; 0 for the whole picture
    uint32_t withTransform = 1; // apply the camera's orientation
    int32_t threads = 1;        // the threads LibRaw's parallel steps may use
    uint32_t pathBytes = 0; // the file's path follows (for LibRaw's name of the stream)
};
inline constexpr uint32_t kMaxPathBytes = 4096;

enum class Payload : uint32_t { None = 0, Pixels = 1, Jpeg = 2 };
enum class PixelFormat : int32_t { Rgb888 = 1, Grayscale8 = 2, Rgbx8888 = 3 };

struct Facts {
    int32_t width = 0, height = 0; // the visible image, before orientation
    int32_t rawWidth = 0, rawHeight = 0; // the sensor data
    int32_t orientation = 1; // EXIF code: 1, 3, 6 or 8
    double exposureTime = 0, fNumber = 0, iso = 0; // 0 when unknown
    int64_t timestamp = 0; // seconds since 1970, 0 when unknown
    char make[64] = {};
    char model[64] = {};
};

enum ReplyFlags : uint32_t {
    RenderedRaw = 1, // a thumbnail request found no embedded thumbnail and rendered the sensor data
    Ending = 2,      // the decoder ends after this reply (it ran out of its memory)
};

struct Reply {
    uint32_t magic = kMagic;
    int32_t status = 0; // ImageDecode::Status
    Payload payload = Payload::None;
    int32_t width = 0, height = 0, bytesPerLine = 0;
    PixelFormat format = PixelFormat::Rgb888;
    int32_t orientation = 1; // still to apply to the pixels (EXIF code)
    uint32_t flags = 0;
    uint64_t payloadBytes = 0; // of the memory file sent with the reply
    uint32_t hasFacts = 0;
    Facts facts;
};

// One message on the socket, with the descriptor `fd` when it is not -1. False when it did not
// go whole.
bool sendMessage(int socket, const void* bytes, size_t size, int fd);
// One message into `bytes`: its length (0 when the other end has closed; -1 on failure, or when it
// or its descriptors did not fit), `fd` the descriptor sent with it (-1 without). Without
// `wait`, -1 with errno EAGAIN when none is there yet.
ssize_t receiveMessage(int socket, void* bytes, size_t size, int& fd, bool wait);

} // namespace DecoderProtocol
