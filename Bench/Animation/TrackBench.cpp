// Evaluation of 1,000 tracks of 60 keys each frame, with the hint each track
// returned the frame before against a fresh search every time.

#include "Animation/AnimationTrack.h"
#include "Core/Random.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Vask;

constexpr int TRACKS = 1000;
constexpr int KEYS = 60;
constexpr float STEP = 0.4f;  // frames per evaluation: a key every 2.5 steps

float Unit()
{
    return static_cast<float>(Random()) / static_cast<float>(RANDOM_MAX);
}

struct Tracks {
    // Each track is held by the reference it was created with, which the destructor releases.
    std::vector<AnimationTrack*> tracks;

    explicit Tracks(int32_t interpolation, int32_t type)
    {
        // Every key takes the same number of draws whatever the type and interpolation, so the
        // hinted and the unhinted runs evaluate the same keys.
        SeedRandom(7);
        for (int i = 0; i < TRACKS; ++i) {
            auto* track = new AnimationTrack();
            track->SetKeyType(type);
            track->SetInterpolation(interpolation);
            for (int k = 0; k < KEYS; ++k) {
                // Keys lie one frame apart, at times 0 to 59.
                TrackKey* key = track->AddKey(static_cast<float>(k));
                key->scalar = Unit() * 3.0f;
                for (int c = 0; c < 3; ++c)
                    key->vec3[c] = Unit();
                const float s = Unit();
                // The two parts add up to 1, so they are never both zero.
                key->vec4[0] = s;
                key->vec4[3] = 1.0f - s;
            }
            // Called once all the keys and their values are in.
            track->Prepare();
            tracks.push_back(track);
        }
    }
    ~Tracks()
    {
        for (AnimationTrack* track : tracks)
            track->Release();
    }
};

// A hint of -1 asks for the fresh search. The returned hint is stored in both variants, so they
// differ only in what they pass in.
template <bool Hinted>
void Point3Tracks(benchmark::State& state)
{
    Tracks set(static_cast<int32_t>(state.range(0)), TrackKeyType::POINT3);
    std::vector<int32_t> hints(TRACKS, -1);
    float time = 0.0f;
    Vec3 out{};
    for (auto _ : state) {
        for (int i = 0; i < TRACKS; ++i) {
            const int32_t hint = set.tracks[i]->EvaluatePoint3(time, out, Hinted ? hints[i] : -1);
            hints[i] = hint;
            benchmark::DoNotOptimize(out);
        }
        time += STEP;
        // The last key is at 59. Steps of 0.4 reach 58.8 after 147 steps, and the next, 59.2,
        // starts again at 0, so a pass is 148 frames. On the first frame of a new pass the stored
        // hints still come from the end of the track.
        if (time >= KEYS - 1)
            time = 0.0f;
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}

template <bool Hinted>
void QuatTracks(benchmark::State& state)
{
    Tracks set(TrackInterpolation::LINEAR, TrackKeyType::QUAT);
    std::vector<int32_t> hints(TRACKS, -1);
    float time = 0.0f;
    Quaternion out{};
    for (auto _ : state) {
        for (int i = 0; i < TRACKS; ++i) {
            // As in Point3Tracks, the hint is kept per track, since each track has its own keys.
            hints[i] = set.tracks[i]->EvaluateQuat(time, out, Hinted ? hints[i] : -1);
            benchmark::DoNotOptimize(out);
        }
        time += STEP;
        if (time >= KEYS - 1)
            time = 0.0f;
    }
    state.SetItemsProcessed(state.iterations() * TRACKS);
}

}  // namespace

// The argument is the interpolation that Point3Tracks reads from range(0).
BENCHMARK_TEMPLATE(Point3Tracks, true)->Arg(TrackInterpolation::LINEAR)->Arg(TrackInterpolation::TCBSPLINE);
BENCHMARK_TEMPLATE(Point3Tracks, false)->Arg(TrackInterpolation::LINEAR)->Arg(TrackInterpolation::TCBSPLINE);
BENCHMARK_TEMPLATE(QuatTracks, true);
BENCHMARK_TEMPLATE(QuatTracks, false);
