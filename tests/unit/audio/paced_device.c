/* A sound card for tests: an ALSA plug-in that takes exactly one sample format, channel count and rate
 * (from its configuration), and consumes the samples written to it in real time, as hardware does, so a
 * program's output thread is paced and can underrun. It keeps nothing: put ALSA's "file" plug-in in
 * front of it to capture what is played.
 *
 *   pcm_type.velacast_paced { lib "/path/libasound_module_pcm_velacast_paced.so" }
 *   pcm.card { type velacast_paced format "FLOAT_LE" channels 2 rate 48000 }
 *   pcm.!default { type file slave.pcm "card" file "/path/out.raw" format "raw" }
 *
 * The device's clock starts when the stream starts; the device underruns as soon as the clock passes the
 * frames written since the stream was prepared.
 */

#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

/* Per-device state, reached from every callback through io.private_data; the ioplug record is
   embedded so one calloc holds both, and paced_close frees both. */
typedef struct {
    snd_pcm_ioplug_t io;
    /* A timerfd that is also the poll descriptor; while running it ticks once per period. */
    int timer;
    /* The monotonic instant the device clock counts from, set in paced_start. */
    struct timespec started;
    /* Set by start, cleared by stop and prepare; while clear, pointer reports position 0. */
    int running;
    uint64_t written; /* frames transferred since the last prepare */
} paced_t;

/* Frames the clock has consumed: nanoseconds since start times rate divided by 1e9, e.g. 0.5 s at
   48000 Hz gives 24000 frames; the product stays within 64 bits for about four days at 48 kHz. */
static uint64_t elapsed_frames(const paced_t *paced)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* A negative tv_nsec difference is absorbed by the whole-second term, so the sum is still the
       true interval. */
    int64_t ns = (int64_t)(now.tv_sec - paced->started.tv_sec) * 1000000000 + (now.tv_nsec - paced->started.tv_nsec);
    return (uint64_t)ns * paced->io.rate / 1000000000u;
}

/* Arms a periodic timer of one period's length, or disarms it with a zeroed spec; e.g. 1024 frames
   at 48000 Hz is 21333333 ns. Returns 0 or -errno. */
static int arm_timer(paced_t *paced, int on)
{
    struct itimerspec spec;
    memset(&spec, 0, sizeof spec);
    if (on) {
        long ns = (long)((uint64_t)paced->io.period_size * 1000000000u / paced->io.rate);
        spec.it_value.tv_sec = ns / 1000000000;
        spec.it_value.tv_nsec = ns % 1000000000;
        /* A matching interval makes the timer repeat every period, not fire once. */
        spec.it_interval = spec.it_value;
    }
    return timerfd_settime(paced->timer, 0, &spec, NULL) < 0 ? -errno : 0;
}

static int paced_start(snd_pcm_ioplug_t *io)
{
    paced_t *paced = io->private_data;
    /* The clock zero is taken before arming, so ticks and pointer count from the same moment. */
    clock_gettime(CLOCK_MONOTONIC, &paced->started);
    paced->running = 1;
    return arm_timer(paced, 1);
}

static int paced_stop(snd_pcm_ioplug_t *io)
{
    paced_t *paced = io->private_data;
    paced->running = 0;
    return arm_timer(paced, 0);
}

static int paced_prepare(snd_pcm_ioplug_t *io)
{
    paced_t *paced = io->private_data;
    /* The underrun check in paced_pointer counts writes only from this prepare. */
    paced->written = 0;
    paced->running = 0;
    return arm_timer(paced, 0);
}

/* The hardware position is the clock's frame count wrapped into the buffer, e.g. 10000 played with
   a 4096-frame buffer gives 1808. */
static snd_pcm_sframes_t paced_pointer(snd_pcm_ioplug_t *io)
{
    paced_t *paced = io->private_data;
    if (!paced->running) return 0;
    uint64_t played = elapsed_frames(paced);
    /* Equal counts are not an underrun: the last written frame has just been played, and -EPIPE is
       reported only once the clock passes it. */
    if (played > paced->written) return -EPIPE;
    return (snd_pcm_sframes_t)(played % io->buffer_size);
}

/* Samples are discarded and only counted; returning size tells ALSA every frame was taken. */
static snd_pcm_sframes_t paced_transfer(snd_pcm_ioplug_t *io, const snd_pcm_channel_area_t *areas,
                                        snd_pcm_uframes_t offset, snd_pcm_uframes_t size)
{
    (void)areas;
    (void)offset;
    paced_t *paced = io->private_data;
    paced->written += size;
    return (snd_pcm_sframes_t)size;
}

static int paced_poll_revents(snd_pcm_ioplug_t *io, struct pollfd *pfd, unsigned int nfds, unsigned short *revents)
{
    paced_t *paced = io->private_data;
    (void)nfds;
    uint64_t ticks;
    /* Reading clears the tick count so the next poll waits for the next period; with no tick
       pending the nonblocking read fails, which is ignored. */
    if (read(paced->timer, &ticks, sizeof ticks) < 0) ticks = 0;
    *revents = (pfd[0].revents & POLLIN) ? POLLOUT : 0;
    return 0;
}

static int paced_close(snd_pcm_ioplug_t *io)
{
    paced_t *paced = io->private_data;
    close(paced->timer);
    free(paced);
    return 0;
}

/* Callbacks left out of this table stay null. */
static const snd_pcm_ioplug_callback_t paced_callbacks = {
    .start = paced_start,
    .stop = paced_stop,
    .pointer = paced_pointer,
    .transfer = paced_transfer,
    .close = paced_close,
    .prepare = paced_prepare,
    .poll_revents = paced_poll_revents,
};

/* Pins access, format, channels and rate to one value each, allows 64 bytes to 1 MiB per period
   and 2 to 64 periods, and stops at the first error, returning it. */
static int set_constraints(snd_pcm_ioplug_t *io, snd_pcm_format_t format, long channels, long rate)
{
    static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    unsigned int formats[] = {(unsigned int)format};
    int error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access);
    if (error >= 0) error = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, channels, channels);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, rate, rate);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20);
    if (error >= 0) error = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64);
    return error;
}

SND_PCM_PLUGIN_DEFINE_FUNC(velacast_paced)
{
    (void)root;
    /* These defaults hold for any field the configuration leaves out. */
    snd_pcm_format_t format = SND_PCM_FORMAT_FLOAT_LE;
    long channels = 2;
    long rate = 48000;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t *entry = snd_config_iterator_entry(i);
        const char *id;
        if (snd_config_get_id(entry, &id) < 0) continue;
        /* Keys ALSA itself puts on a PCM definition are skipped; any other unknown key fails with
           -EINVAL. */
        if (!strcmp(id, "comment") || !strcmp(id, "type") || !strcmp(id, "hint")) continue;
        if (!strcmp(id, "format")) {
            const char *name;
            if (snd_config_get_string(entry, &name) < 0) return -EINVAL;
            format = snd_pcm_format_value(name);
            if (format == SND_PCM_FORMAT_UNKNOWN) return -EINVAL;
        } else if (!strcmp(id, "channels")) {
            if (snd_config_get_integer(entry, &channels) < 0) return -EINVAL;
        } else if (!strcmp(id, "rate")) {
            if (snd_config_get_integer(entry, &rate) < 0) return -EINVAL;
        } else {
            SNDERR("Unknown field %s", id);
            return -EINVAL;
        }
    }
    /* Only playback is accepted, and only after the configuration has parsed. */
    if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;

    paced_t *paced = calloc(1, sizeof *paced);
    if (!paced) return -ENOMEM;
    /* Nonblocking, so the read in paced_poll_revents returns at once when no tick is pending. */
    paced->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (paced->timer < 0) {
        free(paced);
        return -errno;
    }
    paced->io.version = SND_PCM_IOPLUG_VERSION;
    paced->io.name = "Velacast paced test device";
    paced->io.callback = &paced_callbacks;
    paced->io.private_data = paced;
    paced->io.poll_fd = paced->timer;
    paced->io.poll_events = POLLIN;
    paced->io.flags = SND_PCM_IOPLUG_FLAG_MONOTONIC;

    /* Until create succeeds nothing else owns the timer or the struct, so they are released by
       hand here. */
    int error = snd_pcm_ioplug_create(&paced->io, name, stream, mode);
    if (error < 0) {
        close(paced->timer);
        free(paced);
        return error;
    }
    error = set_constraints(&paced->io, format, channels, rate);
    if (error < 0) {
        /* From here on the PCM owns the state and is torn down through snd_pcm_ioplug_delete. */
        snd_pcm_ioplug_delete(&paced->io);
        return error;
    }
    *pcmp = paced->io.pcm;
    return 0;
}

/* Exports the entry point ALSA loads for "type velacast_paced". */
SND_PCM_PLUGIN_SYMBOL(velacast_paced);
