/*
 * Keeps a PulseAudio client on its own threaded main loop and a device cache for the UI thread.
 * Main-loop callbacks gather server info, sinks and sources into the next lists. When all three
 * replies are in, Apply names the devices through voicekit and swaps them into m_outputs and
 * m_inputs under m_mutex, waking waiters on m_changed. Public calls pass through Ready, which
 * waits up to three seconds for a listing and retries a failed connection after five. Writes
 * change the cache at once and are counted per device until answered.
 */
#include "desktop/pulse_service.h"

#include <cstdio>
#include <map>
#include <memory>

#include "platform/voicekit/sound_device_names.h"

namespace desktop {

namespace {

constexpr auto kReadyWait = std::chrono::seconds(3);
constexpr auto kRetryPause = std::chrono::seconds(5);

}  // namespace

// What a volume or mute write needs in its answer.
struct PendingWrite {
    // Allocated by Write and freed by WriteAnswered. key is the m_pendingSets entry to count down,
    // and what names the operation in the error message.
    PulseService* service;
    std::string key;
    std::string what;
};

pa_volume_t PercentToVolume(int percent) {
    // Rounded to the nearest value: 50 gives (50·65536 + 50) / 100 = 32768, half of
    // PA_VOLUME_NORM, and 150 gives 98304.
    return static_cast<pa_volume_t>((static_cast<uint64_t>(percent) * PA_VOLUME_NORM + 50) / 100);
}

int VolumeToPercent(pa_volume_t volume) {
    // Rounded to the nearest value and capped at 100: 32768 gives (3276800 + 32768) / 65536 = 50,
    // and anything above PA_VOLUME_NORM reads as 100.
    uint64_t percent = (static_cast<uint64_t>(volume) * 100 + PA_VOLUME_NORM / 2) / PA_VOLUME_NORM;
    return percent > 100 ? 100 : static_cast<int>(percent);
}

PulseService& PulseService::Instance() {
    // Never destroyed: the main-loop thread may still be asleep in poll at exit.
    static PulseService* service = new PulseService;
    return *service;
}

bool PulseService::Ready() {
    auto now = std::chrono::steady_clock::now();
    if (m_loop) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the first calls after a connection attempt wait for it, and not beyond its limit,
        // so that a server that never answers holds the UI thread only once.
        if (!m_failed) {
            // After the deadline the wait returns at once, so later calls only read the flags.
            m_changed.wait_until(lock, m_lastAttempt + kReadyWait, [this] { return m_ready || m_failed; });
            if (m_ready) return true;
        }
        // Not failed means still connecting, or past the wait without a listing: no reconnect. A
        // failed context is replaced only when m_streams is not positive and five seconds have
        // passed.
        if (!m_failed || m_streams > 0 || now - m_lastAttempt < kRetryPause) return false;
        lock.unlock();
        // Stop takes m_mutex itself at the end, so the lock is released first.
        Stop();
    } else if (m_attempted && now - m_lastAttempt < kRetryPause) {
        return false;
    }
    return Connect();
}

bool PulseService::Connect() {
    m_attempted = true;
    m_lastAttempt = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Cleared with failed set to false, so waiters see a fresh attempt.
        ClearLocked(false);
    }
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop) return false;
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "ZOR Client");
    bool started = m_context != nullptr;
    if (started) {
        pa_context_set_state_callback(m_context, StateCallback, this);
        // With PA_CONTEXT_NOAUTOSPAWN no server is started when none runs; the attempt fails
        // instead.
        started = pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }
    if (started) {
        pa_threaded_mainloop_set_name(m_loop, "PulseDevices");
        started = pa_threaded_mainloop_start(m_loop) >= 0;
    }
    if (!started) {
        if (!m_loggedFailure)
            printf("PulseAudio is not available: %s\n", m_context ? pa_strerror(pa_context_errno(m_context)) : "no context");
        m_loggedFailure = true;
        if (m_context) pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
        m_context = nullptr;
        m_loop = nullptr;
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waits on the calling thread until OnState reports failure or Apply fills the cache, at most
    // three seconds after the attempt began.
    m_changed.wait_until(lock, m_lastAttempt + kReadyWait, [this] { return m_ready || m_failed; });
    return m_ready;
}

void PulseService::Stop() {
    m_attempted = false;
    if (!m_loop) return;
    // The loop lock keeps callbacks from running during teardown. The callbacks are removed first
    // so that the disconnect's state change does not mark the service failed.
    pa_threaded_mainloop_lock(m_loop);
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
    pa_threaded_mainloop_unlock(m_loop);
    // pa_threaded_mainloop_stop must not be called with the loop lock held, hence the unlock
    // first.
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
    m_loop = nullptr;
    // The loop thread is gone, so the listing state can be reset without a lock.
    m_listing = m_dirty = false;
    m_pendingReplies = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    ClearLocked(false);
}

// Callers hold m_mutex. notify_all wakes a waiting Ready or Connect, which then sees m_failed or a
// not-ready cache.
void PulseService::ClearLocked(bool failed) {
    m_ready = false;
    m_failed = failed;
    m_inputs.clear();
    m_outputs.clear();
    m_pendingSets.clear();
    m_changed.notify_all();
}

void PulseService::StateCallback(pa_context*, void* self) {
    static_cast<PulseService*>(self)->OnState();
}

void PulseService::OnState() {
    pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_loggedFailure = false;
        // Sink, source and server events, the last including a default device change, each trigger
        // a new listing through SubscribeCallback.
        pa_context_set_subscribe_callback(m_context, SubscribeCallback, this);
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(m_context, mask, nullptr, nullptr)) pa_operation_unref(op);
        RequestList();
    } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
        if (!m_loggedFailure) printf("PulseAudio is not available: %s\n", pa_strerror(pa_context_errno(m_context)));
        m_loggedFailure = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        // Marks failure and wakes the waiting Ready, which may reconnect once the pause has
        // passed.
        ClearLocked(true);
    }
}

void PulseService::SubscribeCallback(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
    static_cast<PulseService*>(self)->RequestList();
}

// One listing at a time: events during a listing ask for one more afterwards.
void PulseService::RequestList() {
    if (m_listing) {
        m_dirty = true;
        return;
    }
    m_listing = true;
    m_dirty = false;
    m_nextSinks.clear();
    m_nextSources.clear();
    m_nextDefaultSink.clear();
    m_nextDefaultSource.clear();
    // One reply per operation below. An operation that could not be started counts itself done at
    // once, so the total still reaches zero.
    m_pendingReplies = 3;
    pa_operation* ops[] = {pa_context_get_server_info(m_context, ServerCallback, this),
                           pa_context_get_sink_info_list(m_context, SinkCallback, this),
                           pa_context_get_source_info_list(m_context, SourceCallback, this)};
    for (pa_operation* op : ops) {
        if (op) pa_operation_unref(op);
        else ListDone();
    }
}

void PulseService::ServerCallback(pa_context*, const pa_server_info* info, void* self) {
    auto* service = static_cast<PulseService*>(self);
    if (info) {
        // A null info leaves both defaults empty, so no device is marked default.
        service->m_nextDefaultSink = info->default_sink_name ? info->default_sink_name : "";
        service->m_nextDefaultSource = info->default_source_name ? info->default_source_name : "";
    }
    service->ListDone();
}

void PulseService::SinkCallback(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* service = static_cast<PulseService*>(self);
    // A nonzero eol ends the list (it is negative on error); either way this operation counts as
    // done.
    if (eol || !info) {
        service->ListDone();
        return;
    }
    const char* vendor = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_VENDOR_NAME);
    service->m_nextSinks.push_back({info->name ? info->name : "", info->description ? info->description : "",
                                    vendor ? vendor : "", info->index, true, info->volume, info->mute != 0});
}

void PulseService::SourceCallback(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* service = static_cast<PulseService*>(self);
    if (eol || !info) {
        service->ListDone();
        return;
    }
    // Sources that monitor a sink are skipped, so only real inputs are listed.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    const char* vendor = pa_proplist_gets(info->proplist, PA_PROP_DEVICE_VENDOR_NAME);
    service->m_nextSources.push_back({info->name ? info->name : "", info->description ? info->description : "",
                                      vendor ? vendor : "", info->index, false, info->volume, info->mute != 0});
}

void PulseService::ListDone() {
    // Only the last of the three replies applies the listing.
    if (--m_pendingReplies > 0) return;
    Apply();
    m_listing = false;
    // Events that arrived during the listing ask for one more.
    if (m_dirty) RequestList();
}

// The names come from the voice layer's own naming over the same list, in the same order
// (sinks, then sources), so both sides call a device alike.
void PulseService::Apply() {
    if (!m_alsaNamesRead) {
        // The ALSA names are read on the first Apply and kept from then on.
        m_alsaNames = voicekit::AlsaPcmNames();
        m_alsaNamesRead = true;
    }
    std::vector<voicekit::PulseDevice> devices;
    std::map<std::string, const RawDevice*> sinks, sources;
    for (const auto& raw : m_nextSinks) {
        devices.push_back({raw.name, raw.description, true});
        // The pointers into m_nextSinks and m_nextSources stay valid because those vectors are not
        // touched until Apply returns.
        sinks.emplace(raw.name, &raw);
    }
    for (const auto& raw : m_nextSources) {
        devices.push_back({raw.name, raw.description, false});
        sources.emplace(raw.name, &raw);
    }
    std::vector<SoundDevice> outputs, inputs;
    // A device is the default when its name matches the server's default_sink_name or
    // default_source_name.
    auto entry = [](const std::string& displayName, const RawDevice& raw, const std::string& defaultName) {
        return SoundDevice{displayName, raw.name,   raw.vendor, raw.index, raw.name == defaultName,
                           raw.volume,  raw.mute};
    };
    for (const auto& name : voicekit::AssignSoundDeviceNames(devices, m_alsaNames)) {
        // An empty sink or source name in an entry means that name has no device on that side.
        if (auto it = sinks.find(name.sink); !name.sink.empty() && it != sinks.end())
            outputs.push_back(entry(name.displayName, *it->second, m_nextDefaultSink));
        if (auto it = sources.find(name.source); !name.source.empty() && it != sources.end())
            inputs.push_back(entry(name.displayName, *it->second, m_nextDefaultSource));
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    // A device with a write in flight keeps the value written until the server has answered.
    auto keepWritten = [this](std::vector<SoundDevice>& fresh, const std::vector<SoundDevice>& old, bool input) {
        for (auto& device : fresh) {
            auto pending = m_pendingSets.find(Key(input, device.pulseName));
            // A device with no count, or a count of zero, takes the fresh values from the server.
            if (pending == m_pendingSets.end() || pending->second <= 0) continue;
            for (const auto& before : old) {
                if (before.pulseName != device.pulseName) continue;
                device.volume = before.volume;
                device.mute = before.mute;
            }
        }
    };
    keepWritten(outputs, m_outputs, false);
    keepWritten(inputs, m_inputs, true);
    // Swapped under m_mutex, so readers on the UI thread see either the whole old list or the
    // whole new one.
    m_outputs.swap(outputs);
    m_inputs.swap(inputs);
    m_ready = true;
    m_changed.notify_all();
}

std::vector<SoundDevice> PulseService::Devices(bool input) {
    if (!Ready()) return {};
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returned by value, so the caller's copy stays valid after the lock is released.
    return input ? m_inputs : m_outputs;
}

// Returns the first device with that display name; the pointer is only good while m_mutex is held
// and the lists are not swapped.
SoundDevice* PulseService::CachedLocked(const std::string& displayName, bool input) {
    for (auto& device : input ? m_inputs : m_outputs)
        if (device.displayName == displayName) return &device;
    return nullptr;
}

bool PulseService::Find(const std::string& displayName, bool input, SoundDevice* out) {
    if (displayName.empty() || !Ready()) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    SoundDevice* device = CachedLocked(displayName, input);
    if (!device) return false;
    // out may be null, to ask only whether the device exists.
    if (out) *out = *device;
    return true;
}

void PulseService::WriteDone(const std::string& key, bool ok) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // operator[] creates a missing key at zero. At zero or below the entry is erased, so the
        // map holds only writes in flight.
        if (--m_pendingSets[key] <= 0) m_pendingSets.erase(key);
    }
    // A refused write: read the server's values back.
    if (!ok) RequestList();
}

namespace {

void WriteAnswered(pa_context* context, int success, void* data) {
    // Takes back ownership of the PendingWrite allocated in Write; it is freed when this returns.
    std::unique_ptr<PendingWrite> write(static_cast<PendingWrite*>(data));
    if (!success) printf("Error in %s: %s\n", write->what.c_str(), pa_strerror(pa_context_errno(context)));
    write->service->WriteDone(write->key, success != 0);
}

}  // namespace

// Changes the cached device at once, then sends the write; the cache keeps the written value
// until the server has answered.
template <class Change, class Send>
bool PulseService::Write(const std::string& displayName, bool input, const char* what, Change change, Send send) {
    if (!Ready()) return false;
    std::string pulseName;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SoundDevice* device = CachedLocked(displayName, input);
        if (!device) return false;
        change(*device);
        pulseName = device->pulseName;
        // Counted before sending, so a listing that arrives before the answer keeps the written
        // value.
        ++m_pendingSets[Key(input, pulseName)];
    }
    auto* write = new PendingWrite{this, Key(input, pulseName), what};
    Lock();
    pa_operation* op = send(pulseName.c_str(), write);
    if (op) {
        pa_operation_unref(op);
    } else {
        delete write;
        WriteDone(Key(input, pulseName), false);
    }
    Unlock();
    return op != nullptr;
}

bool PulseService::SetVolume(const std::string& displayName, bool input, pa_volume_t volume) {
    pa_cvolume levels;
    auto change = [&](SoundDevice& device) {
        // An invalid volume, for example one with no channels, becomes a single channel before
        // scaling.
        if (!pa_cvolume_valid(&device.volume)) pa_cvolume_set(&device.volume, 1, volume);
        // Scaling keeps the balance between the channels.
        pa_cvolume_scale(&device.volume, volume);
        // levels carries the new value out of the lock for the send. Example: channels at 40000
        // and 20000 scaled to 60000 become 60000 and 30000.
        levels = device.volume;
    };
    auto send = [&](const char* name, PendingWrite* write) {
        return input ? pa_context_set_source_volume_by_name(m_context, name, &levels, WriteAnswered, write)
                     : pa_context_set_sink_volume_by_name(m_context, name, &levels, WriteAnswered, write);
    };
    return Write(displayName, input, "SetVolume", change, send);
}

bool PulseService::SetMute(const std::string& displayName, bool input, bool mute) {
    auto change = [&](SoundDevice& device) { device.mute = mute; };
    auto send = [&](const char* name, PendingWrite* write) {
        return input ? pa_context_set_source_mute_by_name(m_context, name, mute, WriteAnswered, write)
                     : pa_context_set_sink_mute_by_name(m_context, name, mute, WriteAnswered, write);
    };
    return Write(displayName, input, "Mute", change, send);
}

}  // namespace desktop
