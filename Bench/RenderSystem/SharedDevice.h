#pragma once
// The device of the render server's benchmark program: open from before its
// first benchmark until after its last. The step that opens it is set up
// before the steps of the files that include this header (it is defined
// before them in each), so those find it open.
#include "BenchDevice.h"
#include "BenchMain.h"

namespace RenderBench {

inline Device g_SharedDevice;
inline Device& g_device = g_SharedDevice;

inline struct SharedDeviceStep : VaskBench::ProgramStep {
    bool SetUp() override { return g_SharedDevice.Open(); }
    void TearDown() override { g_SharedDevice.Close(); }
} g_SharedDeviceStep;

}  // namespace RenderBench
