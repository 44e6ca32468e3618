/*
 * Plays one freedesktop event sound at a time on a worker thread, through libcanberra functions
 * looked up at run time. Play marks the player busy under m_mutex, joins the previous, already
 * finished thread and starts Run. Run loads the library once per name, builds a property list and
 * starts playback with a finish callback. It then waits on a local Finished for at most
 * kLongestSound, records the outcome, clears m_bPlaying and wakes Wait. The destructor joins the
 * thread, so an object waits out its last sound before it goes.
 */
#include "platform/EventSound.h"

#include "support/Log.h"
#include "support/SharedLibrary.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>

namespace norvane {

namespace {

// The part of libcanberra's interface used here (canberra.h).
struct ca_context;
struct ca_proplist;
using ca_finish_callback_t = void (*)(ca_context*, uint32_t, int, void*);

// Entry points filled by LoadCanberra. Run resets the struct whenever any lookup fails, so a null
// context_create marks the whole set unusable.
struct CanberraApi {
    int (*context_create)(ca_context**) = nullptr;
    int (*context_destroy)(ca_context*) = nullptr;
    int (*context_play_full)(ca_context*, uint32_t, ca_proplist*, ca_finish_callback_t, void*) = nullptr;
    int (*proplist_create)(ca_proplist**) = nullptr;
    int (*proplist_destroy)(ca_proplist*) = nullptr;
    int (*proplist_sets)(ca_proplist*, const char*, const char*) = nullptr;
};

// Loaded once and kept: its sound-server plugins may leave threads and
// handlers behind that an unload would pull from under them.
bool LoadCanberra(const std::string& library, CanberraApi& api)
{
    // RTLD_NOW resolves every symbol at load, so a broken library fails here rather than during a
    // play. The handle is never closed.
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        WriteLogPair("sound library not loaded", ::dlerror());
        return false;
    }
    // Stops at the first missing symbol, but the ones already resolved stay in `api`, so the
    // caller clears it when this returns false.
    const bool all = ResolveSymbol(handle, "ca_context_create", api.context_create) &&
                     ResolveSymbol(handle, "ca_context_destroy", api.context_destroy) &&
                     ResolveSymbol(handle, "ca_context_play_full", api.context_play_full) &&
                     ResolveSymbol(handle, "ca_proplist_create", api.proplist_create) &&
                     ResolveSymbol(handle, "ca_proplist_destroy", api.proplist_destroy) &&
                     ResolveSymbol(handle, "ca_proplist_sets", api.proplist_sets);
    if (!all) {
        WriteLog("sound library not usable");
        return false;
    }
    return true;
}

// A sound longer than this is cut when its context goes.
constexpr auto kLongestSound = std::chrono::seconds(10);

// Meeting point between Run, which waits on it, and OnFinished, which fills it. It lives on Run's
// stack, so the context must be destroyed before Run leaves that scope.
struct Finished {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    int error = 0;
};

// Records the play's error code and wakes the waiting Run. `userdata` is the Finished that Run
// passed to context_play_full.
void OnFinished(ca_context*, uint32_t, int error, void* userdata)
{
    auto* f = static_cast<Finished*>(userdata);
    std::lock_guard<std::mutex> lock(f->mutex);
    f->done = true;
    f->error = error;
    f->cv.notify_all();
}

}  // namespace

EventSound::EventSound(std::string library) : m_library(std::move(library)) {}

EventSound::~EventSound()
{
    if (m_thread.joinable())
        m_thread.join();
}

bool EventSound::Play(const std::string& eventId, const std::string& description)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Refuses a second sound while one runs. The flag is set here rather than in Run, so two
        // quick calls cannot both start a thread.
        if (m_bPlaying)
            return false;
        m_bPlaying = true;
        m_outcome = Outcome::None;
    }
    if (m_thread.joinable())
        m_thread.join();  // ended: it cleared m_bPlaying
    // The thread gets its own copies of eventId and description, so the caller's strings may go as
    // soon as this returns.
    m_thread = std::thread(&EventSound::Run, this, eventId, description);
    return true;
}

EventSound::Outcome EventSound::Wait()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns None at once when nothing has been played yet, since m_bPlaying is then false.
    m_done.wait(lock, [this] { return !m_bPlaying; });
    return m_outcome;
}

void EventSound::Run(std::string eventId, std::string description)
{
    Outcome outcome = Outcome::Failed;
    // One load per library name and process, shared by every player.
    static std::mutex loadMutex;
    static CanberraApi api;
    static std::string loadedFrom;
    static bool tried = false;
    bool usable = false;
    {
        std::lock_guard<std::mutex> lock(loadMutex);
        // Loads again only when this player names a different library than the last attempt. A
        // failed attempt under the same name is not retried.
        if (!tried || loadedFrom != m_library) {
            tried = true;
            loadedFrom = m_library;
            api = CanberraApi{};
            if (!LoadCanberra(m_library, api))
                api = CanberraApi{};
        }
        usable = api.context_create != nullptr;
    }
    if (!usable) {
        outcome = Outcome::NoLibrary;
    } else {
        ca_context* context = nullptr;
        ca_proplist* props = nullptr;
        // Both creations must succeed. If the context was made but the property list was not, the
        // cleanup below still destroys the context.
        if (api.context_create(&context) == 0 && api.proplist_create(&props) == 0) {
            api.proplist_sets(props, "event.id", eventId.c_str());
            api.proplist_sets(props, "event.description", description.c_str());
            api.proplist_sets(props, "application.name", "Norvane");
            api.proplist_sets(props, "application.id", "norvane");
            Finished finished;
            // When playback cannot start, no wait happens and outcome stays Failed.
            if (api.context_play_full(context, 1, props, &OnFinished, &finished) == 0) {
                std::unique_lock<std::mutex> lock(finished.mutex);
                finished.cv.wait_for(lock, kLongestSound, [&finished] { return finished.done; });
                // A timeout leaves done false and counts as Played; only a reported non-zero error
                // counts as Failed.
                outcome = finished.done && finished.error != 0 ? Outcome::Failed : Outcome::Played;
            }
            // Destroying the context ends a sound still playing and its
            // callback, before `finished` goes.
            api.context_destroy(context);
            context = nullptr;
        }
        if (props)
            api.proplist_destroy(props);
        if (context)
            api.context_destroy(context);
        if (outcome == Outcome::Failed)
            WriteLog("the sound was not played");
    }
    // The outcome is stored and the flag cleared under one lock, so Wait sees both together and
    // the next Play may start.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outcome = outcome;
    m_bPlaying = false;
    m_done.notify_all();
}

}  // namespace norvane
