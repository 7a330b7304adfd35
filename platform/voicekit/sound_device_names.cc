/*
 * Gives the PulseAudio server's sound devices names that ALSA programs can open.
 * PublishSoundDeviceNames first lists the server's sinks and non-monitor sources and reads the PCM
 * names ALSA already defines. It then turns each device description into a cleaned display name
 * that avoids those names, pairing a sink and a source of the same name into one entry. Finally it
 * writes an asym PCM per entry into a private file added to ALSA_CONFIG_PATH. The file, its folder
 * and the environment change are process-wide, and the static PublishedConfig removes the folder
 * at exit.
 */
#include "platform/voicekit/sound_device_names.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <pulse/pulseaudio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

namespace voicekit {

namespace {

// Look-alikes for the characters ALSA refuses in a PCM name.
struct Replacement {
    char from;
    const char* to;
};
constexpr Replacement kReplacements[] = {
    {':', "\xEA\x9E\x89"},  // U+A789 modifier letter colon
    {'.', "\xE2\x80\xA4"},  // U+2024 one dot leader
};

// pending counts the list requests still running. Each end-of-list callback takes one off, and
// ListPulseDevices stops waiting at zero.
struct ListState {
    std::vector<PulseDevice> devices;
    int pending = 0;
};

void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* state = static_cast<ListState*>(data);
    if (eol) {
        --state->pending;
        return;
    }
    // A null name or description becomes an empty string; the last field marks the device as a
    // sink (playback).
    state->devices.push_back({info->name ? info->name : "", info->description ? info->description : "", true});
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* state = static_cast<ListState*>(data);
    if (eol) {
        --state->pending;
        return;
    }
    // Monitor sources only repeat a sink's output, so they are left out of the capture devices.
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    state->devices.push_back({info->name ? info->name : "", info->description ? info->description : "", false});
}

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

// Puts a backslash before each quote and backslash so the text stays one quoted ALSA string; for
// example, a"b becomes a\"b.
std::string EscapeAlsa(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The process's own configuration file and the ALSA_CONFIG_PATH it was added to.
class PublishedConfig {
public:
    // Removes the whole folder at destruction, ignoring errors through ec.
    ~PublishedConfig() {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }

    void Write(const std::string& text) {
        if (m_dir.empty()) MakeDir();
        // If no folder could be made, nothing is written and the next call tries again.
        if (m_dir.empty()) return;
        std::string temp = m_file + ".new";
        // The text is written to a side file and renamed over the real one, so ALSA never reads a
        // half-written file. A failed or short write leaves the old file in place.
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (ok) rename(temp.c_str(), m_file.c_str());
        if (!m_pathSet) {
            const char* before = getenv("ALSA_CONFIG_PATH");
            // An unset or empty variable is replaced by the top alsa.conf followed by this file,
            // so the system configuration is still read; an existing value is kept in front. This
            // happens once, so the file is never appended twice.
            std::string base = before && *before ? before : std::string(snd_config_topdir()) + "/alsa.conf";
            setenv("ALSA_CONFIG_PATH", (base + ":" + m_file).c_str(), 1);
            m_pathSet = true;
        }
        // Let ALSA notice the changed file now rather than at some later open.
        snd_config_update();
    }

private:
    // A fresh folder (mkdtemp makes it 0700) under the runtime folder, else under /tmp; never a
    // name that another user could have made first.
    void MakeDir() {
        const char* runtime = getenv("XDG_RUNTIME_DIR");
        // With XDG_RUNTIME_DIR unset or empty, both tries use /tmp.
        const std::string first = runtime && *runtime ? runtime : "/tmp";
        for (const std::string& base : {first, std::string("/tmp")}) {
            std::string pattern = base + "/voicekit-XXXXXX";
            if (!mkdtemp(pattern.data())) continue;
            m_dir = pattern;
            m_file = m_dir + "/sound-devices.conf";
            return;
        }
    }

    std::string m_dir;
    std::string m_file;
    bool m_pathSet = false;
};

}  // namespace

std::vector<PulseDevice> ListPulseDevices(int timeoutMs) {
    // loop is declared before context, so the context is freed first, while the loop whose API it
    // uses still exists.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) return {};
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "voicekit device list"));
    if (!context) return {};
    // With NOAUTOSPAWN, a missing server is not started just to list devices, and the result is an
    // empty list.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return {};

    ListState state;
    bool asked = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pa_context_state_t status = pa_context_get_state(context.get());
        // A failed or terminated connection ends the wait with an empty list.
        if (!PA_CONTEXT_IS_GOOD(status)) return {};
        if (status == PA_CONTEXT_READY && !asked) {
            asked = true;
            // Both lists are requested once, when the context first becomes ready. A request that
            // could not be issued counts as finished, so the loop does not wait for it.
            state.pending = 2;
            pa_operation* sinks = pa_context_get_sink_info_list(context.get(), OnSink, &state);
            pa_operation* sources = pa_context_get_source_info_list(context.get(), OnSource, &state);
            // Dropping the reference does not cancel a request, so its callback still runs.
            if (sinks) pa_operation_unref(sinks); else --state.pending;
            if (sources) pa_operation_unref(sources); else --state.pending;
        }
        if (asked && state.pending <= 0) return state.devices;
        // The poll waits in microseconds and at most until the deadline, never for a negative
        // time.
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        if (pa_mainloop_prepare(loop.get(), static_cast<int>(std::max<int64_t>(left.count(), 0))) < 0 ||
            pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            return {};
    }
    // On timeout even a partial list is discarded.
    return {};
}

std::string SoundDeviceDisplayName(const std::string& description) {
    std::string out;
    for (char c : description) {
        // Control characters and DEL are dropped, look-alikes replace ':' and '.', and surrounding
        // spaces are trimmed. For example, "  Speaker: Analog  " keeps its words, gets its colon
        // swapped and loses its outer spaces.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
        const char* replaced = nullptr;
        for (const auto& entry : kReplacements)
            if (entry.from == c) replaced = entry.to;
        if (replaced) out += replaced; else out += c;
    }
    size_t first = out.find_first_not_of(' ');
    // If nothing is left (empty or all spaces), a generic name is used, so no entry has an empty
    // PCM name.
    if (first == std::string::npos) return "Sound device";
    size_t last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::vector<SoundDeviceName> AssignSoundDeviceNames(const std::vector<PulseDevice>& devices,
                                                    const std::set<std::string>& taken) {
    std::vector<SoundDeviceName> names;
    std::map<std::string, int> seen[2];  // per direction: how often a base name occurred
    for (const auto& device : devices) {
        std::string base = SoundDeviceDisplayName(device.description);
        // Counts are kept per direction, so a sink and a source with the same description both get
        // the bare name and share one entry. For example, sinks HDMI and HDMI plus source HDMI
        // give HDMI (sink and source) and HDMI (2) (sink only).
        int count = ++seen[device.sink ? 1 : 0][base];
        std::string name = count == 1 ? base : base + " (" + std::to_string(count) + ")";
        // A name ALSA already defines is skipped but still uses up its count, so the next
        // duplicate does not take that number.
        if (taken.count(name)) continue;
        SoundDeviceName* slot = nullptr;
        for (auto& existing : names) {
            // Joins an existing entry of this name only if that entry's side for this direction is
            // still empty.
            bool free = device.sink ? existing.sink.empty() : existing.source.empty();
            if (existing.displayName == name && free) slot = &existing;
        }
        if (!slot) {
            names.push_back({name, "", ""});
            slot = &names.back();
        }
        (device.sink ? slot->sink : slot->source) = device.name;
    }
    return names;
}

std::string AlsaConfigText(const std::vector<SoundDeviceName>& names) {
    // Each entry becomes an asym PCM with only the sides it has, each routed to the pulse plugin's
    // named device.
    std::string text = "# Sound devices of the PulseAudio server, by their display names.\n";
    for (const auto& name : names) {
        text += "pcm.\"" + EscapeAlsa(name.displayName) + "\" {\n    type asym\n";
        if (!name.sink.empty())
            text += "    playback.pcm { type pulse device \"" + EscapeAlsa(name.sink) + "\" }\n";
        if (!name.source.empty())
            text += "    capture.pcm { type pulse device \"" + EscapeAlsa(name.source) + "\" }\n";
        text += "}\n";
    }
    return text;
}

std::set<std::string> AlsaPcmNames() {
    std::set<std::string> names;
    snd_config_t* top = nullptr;
    snd_config_update_t* update = nullptr;
    std::string base = std::string(snd_config_topdir()) + "/alsa.conf";
    // Loads a private tree from the top alsa.conf rather than ALSA_CONFIG_PATH or the global
    // configuration, so names this process published earlier are not read back as taken. On
    // failure the set is empty.
    if (snd_config_update_r(&top, &update, base.c_str()) < 0) return names;
    snd_config_t* pcms = nullptr;
    if (top && snd_config_search(top, "pcm", &pcms) >= 0) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, pcms) {
            const char* id = nullptr;
            if (snd_config_get_id(snd_config_iterator_entry(i), &id) >= 0 && id) names.insert(id);
        }
    }
    // Both objects are freed here because the tree belongs to this call only.
    if (top) snd_config_delete(top);
    if (update) snd_config_update_free(update);
    return names;
}

std::vector<SoundDeviceName> PublishSoundDeviceNames() {
    static std::mutex mutex;
    static PublishedConfig config;
    // Listing and naming run outside the lock; only writing the file and setting the environment
    // are serialized. Concurrent callers therefore write in turn, and the last writer's list is
    // the one that stays.
    std::vector<SoundDeviceName> names = AssignSoundDeviceNames(ListPulseDevices(), AlsaPcmNames());
    std::lock_guard<std::mutex> lock(mutex);
    config.Write(AlsaConfigText(names));
    return names;
}

}  // namespace voicekit
