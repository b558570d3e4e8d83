#pragma once
// The face engine for tests: loaded once per test binary (about a second), and the skip when
// Debian's 68-point landmark model is not installed. Header-only.
#include "faces/FaceEngine.h"

#include <gtest/gtest.h>
#include <memory>

namespace vtest {

inline const std::shared_ptr<FaceEngine>& faceEngine()
{
    static const std::shared_ptr<FaceEngine> loaded = FaceEngine::load(FaceEngine::defaultLandmarkModelPath());
    return loaded;
}

} // namespace vtest

#define VT_REQUIRE_FACE_ENGINE()                                                                 \
    do {                                                                                         \
        if (!vtest::faceEngine())                                                                \
            GTEST_SKIP() << "the 68-point landmark model (libdlib-data) is not installed";       \
    } while (0)
