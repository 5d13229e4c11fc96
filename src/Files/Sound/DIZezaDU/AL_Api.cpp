// The entry points of the OpenAL-style layer: contexts and devices, the listener, buffers, sources
// and their queues, the last-error value, and the one-time default device set-up. Every buffer,
// source, listener and distance-model call holds the current context's "ALC" lock throughout.
#include <cmath>
#include <cstring>

#include "Files/Sound/DIZezaDU/AL.h"
#include "Files/Sound/DIZezaDU/ALCcapture.h"
#include "Files/Sound/DIZezaDU/ALCdevice.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

// Works on whichever context is current. A typical entry point locks it through Locked, finds the
// record by id in a linked list, changes it, and reports a refused value through s_LastError,
// which alGetError reads and clears. Buffers stay in the context's list and can also be linked
// into one source's queue; sources move between a live list and a free list. A context has to be
// made current first, by alInitDefaultDevice or alcMakeContextCurrent, since without one the
// lookups find nothing.
std::atomic<ALCcontext*> s_Current{nullptr};
// Any thread may raise or read it.
std::atomic<int32_t> s_LastError{AL_NO_ERROR};
std::atomic<int64_t (*)()> s_Clock{nullptr};
bool s_DefaultDeviceMade = false;

void SetError(int32_t code) { s_LastError = code; }

// Holds the current context's lock for the body of an entry point; `context` is null without one.
struct Locked {
    ALCcontext* context;
    // The context is read once and kept, so the destructor unlocks the same lock even if another
    // context has become current meanwhile.
    Locked() : context(s_Current.load()) {
        if (context) context->lock.Lock();
    }
    ~Locked() {
        if (context) context->lock.Unlock();
    }
};

bool InRange(float v, float low, float high) { return v >= low && v <= high; }  // NaN fails

bool InAnyQueue(ALCcontext* context, const ALbuffer* b) {
    // A buffer with a neighbour is certainly queued. One that is alone in its queue has both links
    // null, so the queue heads must be compared too, including those of deleted sources, which
    // keep their queues.
    if (b->queueNext || b->queuePrev) return true;
    for (ALsource* s = context->sourceHead; s; s = s->next)
        if (s->queueHead == b) return true;
    for (ALsource* s = context->freeSources; s; s = s->next)
        if (s->queueHead == b) return true;
    return false;
}

// A deleted buffer leaves every source that plays or queues it, so the mixer never reads freed data.
void DetachFromSources(ALCcontext* context, ALbuffer* b) {
    // The free list is searched as well, because alDeleteSources leaves a source's queue and
    // current buffer in place.
    for (ALsource* list : {context->sourceHead, context->freeSources}) {
        for (ALsource* s = list; s; s = s->next) {
            bool queued = false;
            // The links in the buffer do not tell whose queue it is in, and the unlinking below
            // must adjust the right head, tail and counts.
            for (ALbuffer* q = s->queueHead; q; q = q->queueNext) queued |= q == b;
            if (queued) {
                (b->queuePrev ? b->queuePrev->queueNext : s->queueHead) = b->queueNext;
                (b->queueNext ? b->queueNext->queuePrev : s->queueTail) = b->queuePrev;
                b->queueNext = b->queuePrev = nullptr;
                --s->buffersQueued;
                // Keeps processed at or below queued, which the count check in
                // alSourceUnqueueBuffers relies on. With 3 queued and 3 processed, taking one out
                // leaves 2 and 2.
                if (s->buffersProcessed > s->buffersQueued) s->buffersProcessed = s->buffersQueued;
            }
            // Tested apart from the queue, since AL_BUFFER can make a buffer current without
            // queueing it.
            if (s->current == b) {
                s->current = nullptr;
                s->sampleOffset = 0;
                s->fraction = 0;
            }
        }
    }
}

void FreeBuffer(ALbuffer* b) {
    // Bit 0 marks sample data handed over by alBufferOwnData. Without it the memory still belongs
    // to the caller and is left alone.
    if (b->flags & 1) MM_Free(const_cast<uint8_t*>(b->data));
    MM_Free(b->name);
    delete b;
}

}  // namespace

std::atomic<int64_t> g_AudioLastMixTime{0};
std::atomic<int64_t> g_AudioTickTime{0};

void Audio_SetClock(int64_t (*clock)()) { s_Clock = clock; }
int64_t Audio_Now() {
    int64_t (*clock)() = s_Clock.load();
    // Without an installed clock the time comes from the platform timer, so a host or a test can
    // replace it.
    return clock ? clock() : Timing_GetMicroseconds();
}

ALsource* AL_FindSource(ALCcontext* context, int32_t id) {
    if (!context) return nullptr;
    // Searches live sources only, so the id of a deleted source finds nothing until alGenSources
    // hands it out again.
    for (ALsource* s = context->sourceHead; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

ALbuffer* AL_FindBuffer(ALCcontext* context, int32_t id) {
    if (!context || id == 0) return nullptr;
    for (ALbuffer* b = context->bufferHead; b; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

// ---- Context and device -----------------------------------------------------------------------

bool alcCloseDevice(ALCdevice* device) {
    if (!device) return true;
    // For the silent device this stop only asks the thread to end; the destructor run by the
    // delete below waits for it.
    device->stopPlayback();
    device->closePlayback();
    delete device;
    return true;
}

ALCcontext* alcCreateContext(ALCdevice* device, const int32_t*) {
    auto* context = new ALCcontext;
    // The context refers to the device without owning it: alcDestroyContext leaves it alone, and
    // alcCloseDevice deletes it.
    context->device = device;
    return context;
}

bool alcMakeContextCurrent(ALCcontext* context) {
    s_Current = context;
    return true;
}

ALCcontext* alcGetCurrentContext() { return s_Current.load(); }

void alcDestroyContext(ALCcontext* context) {
    if (!context) return;
    // Cleared before the records go, so an entry point called afterwards finds no context instead
    // of a deleted one.
    if (s_Current.load() == context) s_Current = nullptr;
    // The context owns its records: sources (live and deleted) and buffers go with it.
    for (ALsource* s = context->sourceHead; s;) {
        ALsource* next = s->next;
        delete s;
        s = next;
    }
    for (ALsource* s = context->freeSources; s;) {
        ALsource* next = s->next;
        delete s;
        s = next;
    }
    for (ALbuffer* b = context->bufferHead; b;) {
        ALbuffer* next = b->next;
        FreeBuffer(b);
        b = next;
    }
    delete context;
}

ALCdevice* alcGetContextsDevice(ALCcontext* context) { return context ? context->device : nullptr; }

void alcResumeDevice() {
    ALCcontext* context = s_Current.load();
    if (context && context->device) context->device->resume();
}

namespace {
// The capture device is kept for the life of the process once made.
ALCdevice* s_CaptureDevice = nullptr;
}  // namespace

ALCdevice* alcCaptureOpenDevice(const char*, uint32_t, int32_t, int32_t) {
    // The rate, format and size passed in are ignored. The input is opened only by
    // alcCaptureStart, whose startRecording asks for 16000 Hz, and repeated calls return the same
    // device.
    if (!s_CaptureDevice) s_CaptureDevice = new ALCcapture;
    return s_CaptureDevice;
}

bool alcCaptureCloseDevice(ALCdevice* device) {
    if (!device) return false;
    device->stopRecording();
    // Releases the input, ring and conversion buffer but not the device object, so the pointer
    // stays valid and can be started again.
    device->closeRecording();
    return true;
}

void alcCaptureStart(ALCdevice* device) {
    if (device) device->startRecording();
}
void alcCaptureStop(ALCdevice* device) {
    if (device) device->stopRecording();
}
void alcCaptureSamples(ALCdevice* device, void* destination, int32_t frames) {
    if (device) device->captureSamples(destination, frames);
}

void alcGetIntegerv(ALCdevice* device, int32_t parameter, int32_t size, int32_t* destination) {
    if (parameter == ALC_CAPTURE_SAMPLES) {
        if (destination && size > 0) *destination = device ? device->availableSamples() : 0;
        return;
    }
    ConsoleChannel.Printf("DIZezaDu alcGetIntegerv currently does not support parameter %d\n", parameter);
}

const char* alcGetString(ALCdevice* device, int32_t parameter) {
    // A device list ends with an empty name: the single entry needs a second terminator.
    static const char kCaptureList[] = "default\0";
    if (parameter == ALC_DEVICE_SPECIFIER) return device ? "DIZezaDU Device" : nullptr;
    if (parameter == ALC_CAPTURE_DEVICE_SPECIFIER) {
        if (!device) return kCaptureList;
        ConsoleChannel.Printf("DIZezaDu alcGetString currently does not support getting the name of a device\n");
        return nullptr;
    }
    ConsoleChannel.Printf("DIZezaDu alcGetString currently does not support parameter %d\n", parameter);
    return nullptr;
}

bool alInitDefaultDevice(void* argumentPointer, void* argumentList) {
    if (s_DefaultDeviceMade) return false;
    // The two arguments must be both null or both set; nothing else about them is looked at. A
    // call after a successful set-up returns false.
    if ((argumentPointer == nullptr) != (argumentList == nullptr)) return false;
    // The device is already started when this returns, so its mixing thread can run for a while
    // before the context below becomes current.
    ALCdevice* device = alcOpenDevice(nullptr);
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (!context) {
        alcCloseDevice(device);
        return false;
    }
    if (!alcMakeContextCurrent(context)) {
        alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    s_DefaultDeviceMade = true;
    return true;
}

// Reads and clears in one atomic step, so an error raised by another thread in between is not
// lost.
int32_t alGetError() { return s_LastError.exchange(AL_NO_ERROR); }

void alDistanceModel(int32_t model) {
    Locked l;
    if (!l.context) return;
    // Zero or a value in the model range is stored; otherwise the previous model stays in force.
    if (model == 0 || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_CLAMPED_FADE))
        l.context->distanceModel = model;
    else
        SetError(AL_INVALID_VALUE);
}

// The mask is the calling thread's: the stream thread and the main thread each set it just before
// they start a source, and one must never start its source with the other's mask.
static thread_local int32_t t_PlayMask = 1;

void alSetPlayMask(int32_t mask) { t_PlayMask = mask; }

// ---- Listener -----------------------------------------------------------------------------------

void alListenerf(int32_t parameter, float value) {
    Locked l;
    if (!l.context) return;
    if (parameter != AL_GAIN) return SetError(AL_INVALID_ENUM);
    // Written as a negated comparison so that NaN is refused along with negative values.
    if (!(value >= 0)) return SetError(AL_INVALID_VALUE);
    l.context->listenerGain = value;
}

void alListener3f(int32_t parameter, float x, float y, float z) {
    Locked l;
    if (!l.context) return;
    float* to = parameter == AL_POSITION   ? l.context->listenerPosition
                : parameter == AL_VELOCITY ? l.context->listenerVelocity
                                           : nullptr;
    if (!to) return SetError(AL_INVALID_ENUM);
    to[0] = x, to[1] = y, to[2] = z;
}

void alListenerfv(int32_t parameter, const float* v) {
    Locked l;
    if (!l.context || !v) return;
    switch (parameter) {
        case AL_POSITION:
        // The called function takes the context's lock again on the same thread, so that lock has
        // to allow nested locking.
        case AL_VELOCITY: return alListener3f(parameter, v[0], v[1], v[2]);
        case AL_GAIN: return alListenerf(parameter, v[0]);
        case AL_ORIENTATION:
            // Six floats are read here, the forward direction and then the up direction, while
            // position and velocity take three and gain one.
            std::memcpy(l.context->listenerAt, v, 3 * sizeof(float));
            std::memcpy(l.context->listenerUp, v + 3, 3 * sizeof(float));
            return;
        default: return SetError(AL_INVALID_ENUM);
    }
}

// ---- Buffers ------------------------------------------------------------------------------------

void alGenBuffers(int32_t count, int32_t* ids) {
    Locked l;
    if (!l.context || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        auto* b = new ALbuffer;
        // Ids come from a counter and are not given out again after a buffer is deleted, unlike
        // those of sources.
        b->id = l.context->nextBufferId++;
        b->prev = l.context->bufferTail;
        if (b->prev) b->prev->next = b;
        else l.context->bufferHead = b;
        l.context->bufferTail = b;
        ids[i] = b->id;
    }
}

void alDeleteBuffers(int32_t count, const int32_t* ids) {
    Locked l;
    if (!l.context || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        ALbuffer* b = AL_FindBuffer(l.context, ids[i]);
        if (!b) continue;
        // Must come before the unlinking and the free, while the queue links in the buffer can
        // still be followed. Ids that match no buffer are skipped without an error.
        DetachFromSources(l.context, b);
        (b->prev ? b->prev->next : l.context->bufferHead) = b->next;
        (b->next ? b->next->prev : l.context->bufferTail) = b->prev;
        FreeBuffer(b);
    }
}

bool alIsBuffer(int32_t id) {
    Locked l;
    return AL_FindBuffer(l.context, id) != nullptr;
}

// Keeps the caller's pointer instead of copying the samples. The memory has to stay valid for as
// long as the buffer refers to it, unless alBufferOwnData hands it over. All checks come before
// the first change, so a refused call leaves the buffer as it was.
void alBufferData(int32_t id, int32_t format, const void* data, int32_t size, int32_t frequency) {
    Locked l;
    ALbuffer* b = AL_FindBuffer(l.context, id);
    if (!b || size <= 0) return SetError(AL_INVALID_VALUE);
    const int32_t channels = Format_Channels(format), bytes = Format_BytesPerSample(format);
    const bool accepted = (format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16) ||
                          (format >= AL_FORMAT_MONO_FLOAT32 && format <= AL_FORMAT_STEREO_DOUBLE);
    // An unknown format has zero channels and zero bytes, so refusing it here also keeps the
    // remainder below from dividing by zero.
    if (!accepted) return SetError(AL_INVALID_ENUM);
    // Stereo 16-bit has frames of 4 bytes: 4096 bytes give a length of 1024 frames, while 4098 are
    // refused.
    const int32_t frameSize = channels * bytes;
    // A buffer without a rate would give the mixer a zero step and a division by zero.
    if (size % frameSize != 0 || frequency <= 0 || !data) return SetError(AL_INVALID_VALUE);
    // An owned block is freed when other data replaces it, but not when the same pointer is passed
    // again, since it is about to be used.
    if ((b->flags & 1) && b->data != data) MM_Free(const_cast<uint8_t*>(b->data));
    // New data starts out as the caller's, so alBufferOwnData has to follow each alBufferData that
    // is meant to hand memory over.
    b->flags &= ~1;
    b->data = static_cast<const uint8_t*>(data);
    b->size = size;
    b->format = format;
    b->frequency = frequency;
    b->length = size / frameSize;
}

void alGetBufferi(int32_t id, int32_t parameter, int32_t* destination) {
    Locked l;
    if (!destination) return SetError(AL_INVALID_VALUE);
    ALbuffer* b = AL_FindBuffer(l.context, id);
    if (!b) return SetError(AL_INVALID_NAME);
    switch (parameter) {
        case AL_FREQUENCY: *destination = b->frequency; return;
        case AL_BITS: *destination = Format_BytesPerSample(b->format) * 8; return;
        case AL_CHANNELS: *destination = Format_Channels(b->format); return;
        case AL_SIZE: *destination = b->size; return;
        default: return SetError(AL_INVALID_ENUM);
    }
}

void alBufferOwnData(int32_t id) {
    Locked l;
    if (ALbuffer* b = AL_FindBuffer(l.context, id)) b->flags |= 1;
}

void alBufferName(int32_t id, const char* name) {
    Locked l;
    ALbuffer* b = AL_FindBuffer(l.context, id);
    if (!b) return;
    char* copy = name ? pz_strdup(name) : nullptr;  // had first: a refused copy raises
    MM_Free(b->name);
    b->name = copy;
}

// ---- Sources ------------------------------------------------------------------------------------

void alGenSources(int32_t count, int32_t* ids) {
    Locked l;
    if (!l.context || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        // Deleted records are reused first and keep their id; only the list links are rewritten
        // here. A new record and a new id are made once the free list is empty.
        ALsource* s = l.context->freeSources;
        if (s) {
            l.context->freeSources = s->next;
        } else {
            s = new ALsource;
            s->id = l.context->nextSourceId++;
        }
        s->next = nullptr;
        s->prev = l.context->sourceTail;
        if (s->prev) s->prev->next = s;
        else l.context->sourceHead = s;
        l.context->sourceTail = s;
        ids[i] = s->id;
    }
}

void alDeleteSources(int32_t count, const int32_t* ids) {
    Locked l;
    if (!l.context || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        ALsource* s = AL_FindSource(l.context, ids[i]);
        if (!s) continue;
        (s->prev ? s->prev->next : l.context->sourceHead) = s->next;
        (s->next ? s->next->prev : l.context->sourceTail) = s->prev;
        // The record is not deleted but put at the head of the free list, which uses `next` alone.
        // Its memory is released by alcDestroyContext.
        s->prev = nullptr;
        s->next = l.context->freeSources;
        l.context->freeSources = s;
    }
}

void alSourcePlay(int32_t id) {
    Locked l;
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return;
    // Starting does not touch the sample offset, so a paused source goes on where it was and an
    // offset set beforehand is honoured. The mask is copied from the calling thread, so
    // alSetPlayMask must be called earlier on that same thread.
    s->state = AL_PLAYING;
    s->listenerMask = t_PlayMask;
    s->playTime = g_AudioTickTime.load();
    s->firstBlock = 1;
    s->framesMixed = 0;
}

void alSourcePause(int32_t id) {
    Locked l;
    if (ALsource* s = AL_FindSource(l.context, id)) s->state = AL_PAUSED;
}

void alSourceStop(int32_t id) {
    Locked l;
    if (ALsource* s = AL_FindSource(l.context, id)) {
        s->state = AL_STOPPED;
        // Counts the whole queue as processed, so that alSourceUnqueueBuffers can then take out
        // every buffer: with 4 queued, 4 become removable.
        s->buffersProcessed = s->buffersQueued;
    }
}

namespace {

// Offsets are limited to the buffer's length; the mixer reads an offset at the length as the end.
void SetOffset(ALsource* s, float frames) {
    if (!s->current) return;
    // Limited as a double before the conversion, because a huge or infinite float does not fit a
    // uint32_t. With a length of 1000, a request for 1500.5 gives 1000 and 12.9 gives 12.
    const double limit = double(s->current->length);
    const double v = double(frames) < limit ? double(frames) : limit;
    s->sampleOffset = uint32_t(v);
    s->fraction = 0;
}

}  // namespace

void alSourcei(int32_t id, int32_t parameter, int32_t value) {
    Locked l;
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return;
    switch (parameter) {
        case AL_SOURCE_RELATIVE:
        case AL_LOOPING:
            if (value != 0 && value != 1) return SetError(AL_INVALID_VALUE);
            (parameter == AL_LOOPING ? s->looping : s->relative) = uint8_t(value);
            return;
        case AL_BUFFER: {
            // The buffer can be exchanged only while the source is stopped or has not played yet;
            // a playing or paused source reports an error.
            if (s->state != AL_STOPPED && s->state != AL_INITIAL) return SetError(AL_INVALID_VALUE);
            // An id that matches no buffer acts like 0 and leaves the source without a current
            // buffer.
            ALbuffer* b = value ? AL_FindBuffer(l.context, value) : nullptr;
            s->current = b;
            s->sampleOffset = 0;
            s->fraction = 0;
            if (!b) s->buffersProcessed = 0;
            return;
        }
        case AL_SOURCE_DISTANCE_MODEL: s->distanceModel = value; return;
        case AL_DIRECT: s->direct = value != 0; return;
        default: return SetError(AL_INVALID_ENUM);
    }
}

void alSourcef(int32_t id, int32_t parameter, float value) {
    Locked l;
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return;
    // Both bounds are inclusive, and a refused value leaves the field unchanged. INFINITY as the
    // upper bound leaves only the lower limit, though NaN still fails.
    auto set = [&](float& field, float low, float high) {
        if (!InRange(value, low, high)) return SetError(AL_INVALID_VALUE);
        field = value;
    };
    switch (parameter) {
        case AL_CONE_INNER_ANGLE: return set(s->coneInner, 0, 360);
        case AL_CONE_OUTER_ANGLE: return set(s->coneOuter, 0, 360);
        case AL_PITCH:
            if (!(value >= 0)) return SetError(AL_INVALID_VALUE);
            // A pitch that is too low, zero included, is raised to the lowest one instead of being
            // refused.
            s->pitch = value < kLowestSourcePitch ? kLowestSourcePitch : value;
            return;
        case AL_GAIN: return set(s->gain, 0, INFINITY);
        case AL_MIN_GAIN: return set(s->minGain, 0, 1);
        case AL_MAX_GAIN: return set(s->maxGain, 0, 1);
        case AL_REFERENCE_DISTANCE: return set(s->referenceDistance, 0, INFINITY);
        case AL_ROLLOFF_FACTOR: return set(s->rolloff, 0, INFINITY);
        case AL_CONE_OUTER_GAIN: return set(s->coneOuterGain, 0, 1);
        case AL_MAX_DISTANCE: return set(s->maxDistance, 0, INFINITY);
        case AL_SOURCE_DOPPLER_FACTOR: return set(s->dopplerFactor, 0, 1);
        case AL_SEC_OFFSET:
        case AL_SAMPLE_OFFSET:
        case AL_BYTE_OFFSET:
            if (!(value >= 0)) return SetError(AL_INVALID_VALUE);
            // Seconds are turned into frames with the current buffer's rate: 0.5 s at 44100 Hz is
            // frame 22050. A byte offset is checked and then has no effect, and without a current
            // buffer the other two do nothing either.
            if (parameter == AL_SAMPLE_OFFSET) SetOffset(s, value);
            else if (parameter == AL_SEC_OFFSET && s->current) SetOffset(s, value * float(s->current->frequency));
            return;
        default: return SetError(AL_INVALID_ENUM);
    }
}

void alSource3f(int32_t id, int32_t parameter, float x, float y, float z) {
    Locked l;
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return;
    float* to = parameter == AL_POSITION    ? s->position
                : parameter == AL_VELOCITY  ? s->velocity
                : parameter == AL_DIRECTION ? s->direction
                                            : nullptr;
    if (!to) return SetError(AL_INVALID_ENUM);
    to[0] = x, to[1] = y, to[2] = z;
}

namespace {

// The value of a property both getters answer, or of one getter only; false for an unknown one.
bool SourceValue(ALsource* s, int32_t parameter, bool asInt, double* out) {
    // The return value tells whether the asking getter may answer this parameter, and callers use
    // the result only when it is true. Pitch, for example, is answered by alGetSourcef, while
    // alGetSourcei reports AL_INVALID_ENUM.
    const bool running = s->state == AL_PLAYING || s->state == AL_PAUSED;
    switch (parameter) {
        case AL_SOURCE_RELATIVE: *out = s->relative; return asInt;
        case AL_LOOPING: *out = s->looping; return asInt;
        // Answers 1 or 0 for whether a buffer is current, not the buffer's id.
        case AL_BUFFER: *out = s->current ? 1 : 0; return asInt;
        case AL_SOURCE_STATE: *out = s->state; return asInt;
        case AL_BUFFERS_QUEUED: *out = s->buffersQueued; return asInt;
        case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; return asInt;
        case AL_SOURCE_TYPE: *out = s->sourceType; return asInt;
        case AL_SOURCE_DISTANCE_MODEL: *out = s->distanceModel; return asInt;
        case AL_PITCH: *out = s->pitch; return !asInt;
        // Reports appliedGain, a different field from the gain that alSourcef stores.
        case AL_GAIN: *out = s->appliedGain; return !asInt;
        case AL_MIN_GAIN: *out = s->minGain; return !asInt;
        case AL_MAX_GAIN: *out = s->maxGain; return !asInt;
        case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; return !asInt;
        case AL_CONE_INNER_ANGLE: *out = s->coneInner; return true;
        case AL_CONE_OUTER_ANGLE: *out = s->coneOuter; return true;
        case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; return true;
        case AL_ROLLOFF_FACTOR: *out = s->rolloff; return true;
        case AL_MAX_DISTANCE: *out = s->maxDistance; return true;
        case AL_SOURCE_DOPPLER_FACTOR: *out = s->dopplerFactor; return true;
        // A source that is neither playing nor paused reports 0, although its stored offset is
        // kept.
        case AL_SAMPLE_OFFSET: *out = running ? double(s->sampleOffset) : 0; return true;
        case AL_SEC_OFFSET:
            *out = running && s->current && s->current->frequency
                       ? double(float(s->sampleOffset) / float(s->current->frequency))
                       : 0;
            return true;
        case AL_BYTE_OFFSET: *out = 0; return true;
        default: return false;
    }
}

}  // namespace

void alGetSourcei(int32_t id, int32_t parameter, int32_t* destination) {
    Locked l;
    if (!destination) return SetError(AL_INVALID_VALUE);
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return SetError(AL_INVALID_NAME);
    double v;
    if (!SourceValue(s, parameter, true, &v)) return SetError(AL_INVALID_ENUM);
    // Floats are truncated; a value beyond the integer range saturates.
    *destination = Saturate_Int32(v);
}

void alGetSourcef(int32_t id, int32_t parameter, float* destination) {
    Locked l;
    if (!destination) return SetError(AL_INVALID_VALUE);
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return SetError(AL_INVALID_NAME);
    double v;
    if (!SourceValue(s, parameter, false, &v)) return SetError(AL_INVALID_ENUM);
    *destination = float(v);
}

void alSourceQueueBuffers(int32_t id, int32_t count, const int32_t* ids) {
    Locked l;
    ALsource* s = AL_FindSource(l.context, id);
    if (!s || !ids) return;
    for (int32_t i = 0; i < count; ++i) {
        // Zero, unknown and already queued ids are passed over without an error, so fewer than
        // `count` buffers may be added.
        ALbuffer* b = ids[i] ? AL_FindBuffer(l.context, ids[i]) : nullptr;
        // A buffer already in a queue would link the queue into a loop the mixer never leaves.
        if (!b || InAnyQueue(l.context, b)) continue;
        b->queueNext = nullptr;
        // The links live in the buffer itself, which is why it can be in one queue at a time.
        b->queuePrev = s->queueTail;
        if (s->queueTail) s->queueTail->queueNext = b;
        else s->queueHead = b;
        s->queueTail = b;
        ++s->buffersQueued;
    }
    // A source without a current buffer begins with the oldest one queued; otherwise the current
    // one stays.
    if (!s->current) s->current = s->queueHead;
}

void alSourceUnqueueBuffers(int32_t id, int32_t count, int32_t* ids) {
    Locked l;
    ALsource* s = AL_FindSource(l.context, id);
    if (!s) return;
    // Only processed buffers may leave. Asking for 3 when 2 are processed is an error and removes
    // none.
    if (s->buffersProcessed < count || count < 0) return SetError(AL_INVALID_VALUE);
    for (int32_t i = 0; i < count && s->queueHead; ++i) {
        ALbuffer* b = s->queueHead;
        s->queueHead = b->queueNext;
        if (s->queueHead) s->queueHead->queuePrev = nullptr;
        else s->queueTail = nullptr;
        b->queueNext = b->queuePrev = nullptr;
        // Ids are returned oldest first, in the order the buffers were queued.
        if (ids) ids[i] = b->id;
        --s->buffersQueued;
        --s->buffersProcessed;
        // The source must not keep pointing at a buffer it has given back, since the caller may
        // refill or delete it.
        if (s->current == b) {
            s->current = nullptr;
            s->sampleOffset = 0;
            s->fraction = 0;
        }
    }
}

void alSourceMask(int32_t id, int32_t mask) {
    Locked l;
    // Replaces the mask taken when the source was started; the next alSourcePlay overwrites it
    // with the calling thread's.
    if (ALsource* s = AL_FindSource(l.context, id)) s->listenerMask = mask;
}

void alSourceBus(int32_t id, AudioBus* bus) {
    Locked l;
    if (ALsource* s = AL_FindSource(l.context, id)) s->bus = bus;
}

void alRetargetBus(AudioBus* from, AudioBus* to) {
    Locked l;
    // A null `from` is refused, as it would match the sources that have no bus and move them all.
    // A null `to` is accepted and leaves the matching live sources without a bus.
    if (!l.context || !from) return;
    for (ALsource* s = l.context->sourceHead; s; s = s->next)
        if (s->bus == from) s->bus = to;
}
