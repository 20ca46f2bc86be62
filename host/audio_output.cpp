/*
 * Plays blocks of PCM samples through a ring of slots, each pairing a wave header with a sample
 * buffer. A submit first frees the slots the device has finished with, then copies the new block
 * into a free one and hands it over. The in_flight flags tie the steps together: a buffer may be
 * resized or refilled only while its flag is false, since the device reads it directly. Open must
 * succeed before submit has an effect, and close undoes it.
 */
#include "host/audio_output.hpp"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#include <mmsystem.h>
#endif

namespace velko3::host {

// Counts finished blocks too until the next submit or close clears their flags.
u32 AudioOutput::slots_in_flight() const {
    return static_cast<u32>(std::count(in_flight.begin(), in_flight.end(), true));
}

#ifdef _WIN32

namespace {

constexpr u32 kBytesPerFrame = kAudioChannels * sizeof(s16);
constexpr u32 kSilentOpenSubmits = 3;
constexpr u32 kSilentRefillBlocks = 2;

HWAVEOUT device(void* handle) { return static_cast<HWAVEOUT>(handle); }
WAVEHDR* header(void* slot) { return static_cast<WAVEHDR*>(slot); }

}  // namespace

bool AudioOutput::open() {
    if (is_open) return true;
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = kAudioChannels;
    format.nSamplesPerSec = kAudioRate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = kBytesPerFrame;
    format.nAvgBytesPerSec = kAudioRate * kBytesPerFrame;
    format.cbSize = 0;
    HWAVEOUT handle = nullptr;
    if (waveOutOpen(&handle, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR || handle == nullptr)
        return false;
    // The handle and is_open must be set before the silent submits below, which otherwise return
    // at once.
    wave_device = handle;
    is_open = true;
    next_slot = 0;
    for (u32 i = 0; i < kAudioSlots; ++i) {
        headers[i] = new WAVEHDR{};
        in_flight[i] = false;
    }
    const std::vector<s16> silence(kFramesPerVblank * kAudioChannels, 0);
    // The first call finds nothing in flight and puts two silent blocks ahead of its own, so up to
    // five are queued: 5 x 735 frames, about 83 ms.
    for (u32 i = 0; i < kSilentOpenSubmits; ++i) submit(silence.data(), kFramesPerVblank);
    return true;
}

void AudioOutput::submit(const s16* frames, u32 frame_count) {
    if (!is_open || wave_device == nullptr || frames == nullptr || frame_count == 0) return;
    u32 still_playing = 0;
    for (u32 i = 0; i < kAudioSlots; ++i) {
        if (!in_flight[i]) continue;
        WAVEHDR* h = header(headers[i]);
        if (h->dwFlags & WHDR_DONE) {
            // Unprepared before the slot is freed, because queue_buffer then resizes the buffer
            // and clears the header.
            if (h->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device(wave_device), h, sizeof(WAVEHDR));
            in_flight[i] = false;
        } else {
            ++still_playing;
        }
    }
    if (still_playing == 0) {
        ++dry_refills;
        for (u32 i = 0; i < kSilentRefillBlocks; ++i) queue_buffer(nullptr, frame_count);
    }
    queue_buffer(frames, frame_count);
}

void AudioOutput::queue_buffer(const s16* frames, u32 frame_count) {
    u32 slot = kAudioSlots;
    for (u32 i = 0; i < kAudioSlots; ++i) {
        // Searches round the ring from next_slot: from 10 it tries 10, 11, 0, 1 and so on.
        const u32 candidate = static_cast<u32>((next_slot + i) % kAudioSlots);
        if (!in_flight[candidate]) {
            slot = candidate;
            break;
        }
    }
    if (slot == kAudioSlots) {
        ++dropped_blocks;
        return;
    }
    std::vector<s16>& buffer = buffers[slot];
    buffer.resize(static_cast<std::size_t>(frame_count) * kAudioChannels);
    if (frames != nullptr)
        std::copy(frames, frames + buffer.size(), buffer.begin());
    else
        std::fill(buffer.begin(), buffer.end(), s16{0});

    WAVEHDR* h = header(headers[slot]);
    *h = WAVEHDR{};
    // Taken after the resize, which may move the samples.
    h->lpData = reinterpret_cast<LPSTR>(buffer.data());
    h->dwBufferLength = frame_count * kBytesPerFrame;
    if (waveOutPrepareHeader(device(wave_device), h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return;
    if (waveOutWrite(device(wave_device), h, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        waveOutUnprepareHeader(device(wave_device), h, sizeof(WAVEHDR));
        return;
    }
    // Set only once the device accepts the block; after a failure the slot stays free and
    // dropped_blocks is unchanged.
    in_flight[slot] = true;
    next_slot = (slot + 1) % kAudioSlots;
}

void AudioOutput::close() {
    if (!is_open) return;
    // Makes the device give back every queued block, so the headers can be unprepared and freed
    // and the device closed.
    waveOutReset(device(wave_device));
    for (u32 i = 0; i < kAudioSlots; ++i) {
        WAVEHDR* h = header(headers[i]);
        if (h != nullptr && (h->dwFlags & WHDR_PREPARED))
            waveOutUnprepareHeader(device(wave_device), h, sizeof(WAVEHDR));
        delete h;
        headers[i] = nullptr;
        buffers[i].clear();
        in_flight[i] = false;
    }
    waveOutClose(device(wave_device));
    wave_device = nullptr;
    is_open = false;
}

#else

// No wave-out device outside Windows: the game plays silently.
bool AudioOutput::open() { return false; }
void AudioOutput::submit(const s16*, u32) {}
void AudioOutput::queue_buffer(const s16*, u32) {}
void AudioOutput::close() {}

#endif

}  // namespace velko3::host
