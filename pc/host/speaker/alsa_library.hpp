// libasound, loaded when the speaker first opens a stream rather than by
// the dynamic loader at the start: the loader's work before the program
// runs is the time a password given on the command line still shows in
// /proc, and a lock that never sounds never needs the library.
#pragma once

#include <alsa/asoundlib.h>

namespace pc::host {

// Every libasound function the ALSA speaker calls, with its own type.
#define KESTRA_ALSA_FUNCTIONS(FUNCTION)                                                            \
    FUNCTION(snd_lib_error_set_handler)                                                            \
    FUNCTION(snd_pcm_avail_update)                                                                 \
    FUNCTION(snd_pcm_close)                                                                        \
    FUNCTION(snd_pcm_delay)                                                                        \
    FUNCTION(snd_pcm_drop)                                                                         \
    FUNCTION(snd_pcm_hw_params)                                                                    \
    FUNCTION(snd_pcm_hw_params_any)                                                                \
    FUNCTION(snd_pcm_hw_params_get_buffer_size)                                                    \
    FUNCTION(snd_pcm_hw_params_get_period_size)                                                    \
    FUNCTION(snd_pcm_hw_params_set_access)                                                         \
    FUNCTION(snd_pcm_hw_params_set_buffer_time_near)                                               \
    FUNCTION(snd_pcm_hw_params_set_channels_near)                                                  \
    FUNCTION(snd_pcm_hw_params_set_format)                                                         \
    FUNCTION(snd_pcm_hw_params_set_period_time_near)                                               \
    FUNCTION(snd_pcm_hw_params_set_rate_near)                                                      \
    FUNCTION(snd_pcm_hw_params_sizeof)                                                             \
    FUNCTION(snd_pcm_open)                                                                         \
    FUNCTION(snd_pcm_prepare)                                                                      \
    FUNCTION(snd_pcm_recover)                                                                      \
    FUNCTION(snd_pcm_state)                                                                        \
    FUNCTION(snd_pcm_sw_params)                                                                    \
    FUNCTION(snd_pcm_sw_params_current)                                                            \
    FUNCTION(snd_pcm_sw_params_set_avail_min)                                                      \
    FUNCTION(snd_pcm_sw_params_set_start_threshold)                                                \
    FUNCTION(snd_pcm_sw_params_sizeof)                                                             \
    FUNCTION(snd_pcm_writei)

struct AlsaLibrary {
#define KESTRA_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    KESTRA_ALSA_FUNCTIONS(KESTRA_ALSA_POINTER)
#undef KESTRA_ALSA_POINTER

    // The library, loaded at the first call and kept for the process's
    // life; null when it or one of its functions cannot be had (no sound
    // through ALSA then).
    static const AlsaLibrary* get();
};

} // namespace pc::host
