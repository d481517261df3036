// An ALSA PCM for tests, loaded by libasound as a plugin of type
// kestra_underrun: it takes samples as fast as they come, as the null device
// does, except that
//
//   underrun_after FRAMES   once that many frames have gone through it, it
//                           reports one underrun, as a device whose player
//                           ran dry would;
//   held_frames FRAMES      it always holds that many frames not yet
//                           played, as a device that plays them out slowly
//                           would;
//   rate HZ                 it plays at that rate alone, as a device whose
//                           clock is fixed does;
//   start_report FILE       each time it starts, it adds a line to FILE with
//                           the frames it had been given by then.
//
//   pcm.name { type kestra_underrun underrun_after 14400 }
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

struct UnderrunPcm {
    snd_pcm_ioplug_t io{};
    std::optional<snd_pcm_uframes_t> underrun_after;
    snd_pcm_uframes_t held_frames = 0;
    std::optional<unsigned int> rate_hz;
    std::string start_report;
    snd_pcm_uframes_t transferred = 0;
    bool underrun_reported = false;
    bool started = false;
};

UnderrunPcm& of(snd_pcm_ioplug_t* io) {
    return *static_cast<UnderrunPcm*>(io->private_data);
}

int start(snd_pcm_ioplug_t* io) {
    UnderrunPcm& pcm = of(io);
    pcm.started = true;
    if (!pcm.start_report.empty()) {
        std::FILE* report = std::fopen(pcm.start_report.c_str(), "ae");
        if (report == nullptr) {
            return -EIO;
        }
        std::fprintf(report, "%lu\n", static_cast<unsigned long>(pcm.transferred));
        std::fclose(report);
    }
    return 0;
}

int stop(snd_pcm_ioplug_t* io) {
    of(io).started = false;
    return 0;
}

int prepare(snd_pcm_ioplug_t* io) {
    of(io).started = false;
    return 0;
}

// Once started, everything written has been played but the frames held,
// except once, when it ran dry.
snd_pcm_sframes_t pointer(snd_pcm_ioplug_t* io) {
    UnderrunPcm& pcm = of(io);
    if (!pcm.started) {
        return 0;
    }
    if (pcm.underrun_after && !pcm.underrun_reported && pcm.transferred >= *pcm.underrun_after) {
        pcm.underrun_reported = true;
        return -EPIPE;
    }
    const snd_pcm_uframes_t played =
        io->appl_ptr > pcm.held_frames ? io->appl_ptr - pcm.held_frames : 0;
    return static_cast<snd_pcm_sframes_t>(played % io->buffer_size);
}

snd_pcm_sframes_t transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t*, snd_pcm_uframes_t,
                           snd_pcm_uframes_t size) {
    of(io).transferred += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int close_pcm(snd_pcm_ioplug_t* io) {
    std::unique_ptr<UnderrunPcm> owned(&of(io));
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t table{};
    table.start = start;
    table.stop = stop;
    table.prepare = prepare;
    table.pointer = pointer;
    table.transfer = transfer;
    table.close = close_pcm;
    return table;
}();

int set_constraints(snd_pcm_ioplug_t* io, std::optional<unsigned int> rate_hz) {
    const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    const unsigned int formats[] = {SND_PCM_FORMAT_S16};
    int error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (error >= 0) {
        error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    }
    if (error >= 0) {
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2);
    }
    if (error >= 0) {
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, rate_hz.value_or(8000),
                                                rate_hz.value_or(192000));
    }
    if (error >= 0) {
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 4096,
                                                4 * 1024 * 1024);
    }
    if (error >= 0) {
        error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024);
    }
    return error;
}

} // namespace

extern "C" SND_PCM_PLUGIN_DEFINE_FUNC(kestra_underrun) {
    (void)root;
    auto pcm = std::make_unique<UnderrunPcm>();
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* entry = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(entry, &id) < 0) {
            continue;
        }
        if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 ||
            std::strcmp(id, "hint") == 0) {
            continue;
        }
        if (std::strcmp(id, "start_report") == 0) {
            const char* path = nullptr;
            if (snd_config_get_string(entry, &path) < 0) {
                return -EINVAL;
            }
            pcm->start_report = path;
            continue;
        }
        long frames = 0;
        if (snd_config_get_integer(entry, &frames) < 0 || frames < 0) {
            return -EINVAL;
        }
        if (std::strcmp(id, "underrun_after") == 0) {
            pcm->underrun_after = static_cast<snd_pcm_uframes_t>(frames);
        } else if (std::strcmp(id, "held_frames") == 0) {
            pcm->held_frames = static_cast<snd_pcm_uframes_t>(frames);
        } else if (std::strcmp(id, "rate") == 0 && frames >= 8000 && frames <= 192000) {
            pcm->rate_hz = static_cast<unsigned int>(frames);
        } else {
            return -EINVAL;
        }
    }
    pcm->io.version = SND_PCM_IOPLUG_VERSION;
    pcm->io.name = "kestra underrun";
    pcm->io.callback = &callbacks;
    pcm->io.private_data = pcm.get();
    int error = snd_pcm_ioplug_create(&pcm->io, name, stream, mode);
    if (error < 0) {
        return error;
    }
    // From here the PCM owns its state: closing it frees it.
    UnderrunPcm* owned = pcm.release();
    error = set_constraints(&owned->io, owned->rate_hz);
    if (error < 0) {
        snd_pcm_ioplug_delete(&owned->io);
        return error;
    }
    *pcmp = owned->io.pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kestra_underrun);
