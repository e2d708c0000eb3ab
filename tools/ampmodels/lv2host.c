/* A small offline LV2 host: runs a mono signal through a chain of plug-ins.

     lv2host RATE BLOCK PREROLL IN.f32 OUT.f32 URI [sym=value ...] [-- URI [sym=value ...]] ...

   IN.f32 and OUT.f32 are raw little-endian float32 mono samples. Every plug-in of the chain is
   instantiated at RATE and run in blocks of exactly BLOCK frames (the last input block is padded
   with zeros; OUT holds as many samples as IN). Before the signal, PREROLL frames of silence run
   through the chain and are dropped, so controls that a plug-in applies through its worker
   (model or tone-stack switches) and its smoothed controls have settled. Control ports not given
   keep the plug-in's default. The worker is run synchronously inside the block, which an offline
   render can afford. The plug-ins' delay is not removed here (see references.py).

   Build: cc -O2 -o lv2host lv2host.c $(pkg-config --cflags --libs lilv-0)
*/

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Limits are fixed at compile time. A chain longer than eight plug-ins is rejected in main. The
   URI table also holds the four atom/option URIs that main maps before any plug-in is loaded. */
#define MAX_PLUGINS 8
#define MAX_URIDS 256
#define ATOM_CAPACITY 8192
#define MAX_RESPONSES 16

/* Interned URI strings, each copied with strdup and kept for the whole run. The URID of a string
   is its index plus one, so 0 is never handed out. */
static char* uris[MAX_URIDS];
static int n_uris = 0;

/* Looks each URI up with a linear search, so mapping the same string twice gives the same URID.
   For example, the first URI mapped gets 1 and the second gets 2. The handle is unused because the
   table is global. */
static LV2_URID map_uri(LV2_URID_Map_Handle h, const char* uri)
{
    (void)h;
    for (int i = 0; i < n_uris; ++i)
        if (strcmp(uris[i], uri) == 0)
            return (LV2_URID)(i + 1);
    /* Running out of slots ends the process with exit code 2. */
    if (n_uris == MAX_URIDS) {
        fprintf(stderr, "lv2host: too many URIs\n");
        exit(2);
    }
    uris[n_uris] = strdup(uri);
    return (LV2_URID)(++n_uris);
}

static const char* unmap_uri(LV2_URID_Unmap_Handle h, LV2_URID urid)
{
    (void)h;
    /* Any URID outside 1..n_uris, including 0, unmaps to NULL. */
    return urid >= 1 && (int)urid <= n_uris ? uris[urid - 1] : NULL;
}

/* One queued worker response. Payloads larger than 1024 bytes are refused by respond. */
typedef struct {
    uint32_t size;
    uint8_t data[1024];
} Response;

/* Per-plug-in state. The ports are connected into the three arrays, which all have n_ports
   entries, so port i reads controls[i] or the i-th ATOM_CAPACITY slice of atoms. in_port and
   out_port are the single mono audio ports, or -1 until found. */
typedef struct {
    LilvInstance* instance;
    const LV2_Worker_Interface* worker;
    Response responses[MAX_RESPONSES];
    int n_responses;
    float* controls;  /* one value per port */
    uint8_t* atoms;   /* ATOM_CAPACITY bytes per port */
    uint8_t* atom_in; /* 1 for an input atom port, 2 for an output one, 0 otherwise */
    uint32_t n_ports;
    int in_port, out_port;
} Plugin;

/* Called from inside the plug-in's work() with the Plugin as the handle. It copies the reply into
   the queue so it can be delivered after run() returns. */
static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    Plugin* p = (Plugin*)handle;
    /* A full queue or an oversized reply is reported as LV2_WORKER_ERR_NO_SPACE, and nothing is
       stored. */
    if (p->n_responses == MAX_RESPONSES || size > sizeof(p->responses[0].data))
        return LV2_WORKER_ERR_NO_SPACE;
    p->responses[p->n_responses].size = size;
    memcpy(p->responses[p->n_responses].data, data, size);
    p->n_responses++;
    return LV2_WORKER_SUCCESS;
}

/* The plug-in calls this during run(). The work is done at once on the same thread rather than in
   a separate worker thread, so it finishes before run() returns. */
static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    Plugin* p = (Plugin*)handle;
    /* Plug-ins without a worker interface, or without a work callback, get LV2_WORKER_ERR_UNKNOWN. */
    if (!p->worker || !p->worker->work)
        return LV2_WORKER_ERR_UNKNOWN;
    return p->worker->work(lilv_instance_get_handle(p->instance), respond, p, size, data);
}

/* Called after each run(). It hands every queued response back in the order it was queued, empties
   the queue, then calls end_run if the plug-in has one. */
static void deliver_responses(Plugin* p)
{
    if (!p->worker)
        return;
    for (int i = 0; i < p->n_responses; ++i)
        if (p->worker->work_response)
            p->worker->work_response(lilv_instance_get_handle(p->instance), p->responses[i].size,
                                     p->responses[i].data);
    p->n_responses = 0;
    if (p->worker->end_run)
        p->worker->end_run(lilv_instance_get_handle(p->instance));
}

/* Returns the file as floats and sets *n to the whole sample count. Trailing bytes that do not
   make up a full sample are ignored: a 10-byte file gives 2 samples. One extra float is allocated,
   so an empty file still gets a non-zero malloc. Open or read failures exit with code 1. */
static float* read_f32(const char* path, long* n)
{
    FILE* f = fopen(path, "rb");
    if (!f) {
        perror(path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    *n = bytes / 4;
    float* x = malloc((size_t)(*n + 1) * 4);
    if (fread(x, 4, (size_t)*n, f) != (size_t)*n) {
        fprintf(stderr, "lv2host: short read of %s\n", path);
        exit(1);
    }
    fclose(f);
    return x;
}

int main(int argc, char** argv)
{
    if (argc < 7) {
        fprintf(stderr, "usage: lv2host RATE BLOCK PREROLL IN.f32 OUT.f32 URI [sym=value ...] [-- URI ...]\n");
        return 2;
    }
    /* These arguments are parsed without validation; atoi and atof give 0 for text that is not a
       number. */
    const double rate = atof(argv[1]);
    int32_t block = atoi(argv[2]);
    const long preroll = atol(argv[3]);
    long n_in = 0;
    float* input = read_f32(argv[4], &n_in);

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    LilvNode* audio_class = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* control_class = lilv_new_uri(world, LV2_CORE__ControlPort);
    LilvNode* atom_class = lilv_new_uri(world, LV2_ATOM__AtomPort);
    LilvNode* input_class = lilv_new_uri(world, LV2_CORE__InputPort);

    /* Both features use the global URI table, so every plug-in in the chain shares one URID space. */
    LV2_URID_Map map = {NULL, map_uri};
    LV2_URID_Unmap unmap = {NULL, unmap_uri};
    const LV2_URID atom_int = map_uri(NULL, LV2_ATOM__Int);
    const LV2_URID atom_float = map_uri(NULL, LV2_ATOM__Float);
    const LV2_URID atom_sequence = map_uri(NULL, LV2_ATOM__Sequence);
    const LV2_URID atom_chunk = map_uri(NULL, LV2_ATOM__Chunk);
    float rate_f = (float)rate;
    /* min, max and nominal block length all point at the same block variable, matching the
       fixed-size runs below. The list ends with an all-zero entry. These values must stay alive
       while the plug-ins run, so they live in main. */
    LV2_Options_Option options[] = {
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atom_int, &block},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atom_int, &block},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atom_int, &block},
        {LV2_OPTIONS_INSTANCE, 0, map_uri(NULL, LV2_PARAMETERS__sampleRate), sizeof(float), atom_float, &rate_f},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL},
    };

    Plugin plugins[MAX_PLUGINS];
    int n_plugins = 0;
    /* Two ping-pong buffers of one block each. Each plug-in reads one and writes the other. */
    float* buf_a = calloc((size_t)block, sizeof(float));
    float* buf_b = calloc((size_t)block, sizeof(float));

    /* argv[6] is the first plug-in URI. Each pass of the loop takes one URI, its sym=value pairs
       and an optional "--". */
    int arg = 6;
    while (arg < argc) {
        if (n_plugins == MAX_PLUGINS) {
            fprintf(stderr, "lv2host: too many plug-ins\n");
            return 2;
        }
        LilvNode* uri = lilv_new_uri(world, argv[arg++]);
        const LilvPlugin* lp = lilv_plugins_get_by_uri(all, uri);
        if (!lp) {
            fprintf(stderr, "lv2host: no plug-in %s\n", lilv_node_as_uri(uri));
            return 1;
        }
        Plugin* p = &plugins[n_plugins];
        /* Zeroing the slot clears n_responses and the other fields before they are filled in. */
        memset(p, 0, sizeof(*p));
        LV2_Worker_Schedule schedule = {p, schedule_work};
        LV2_Feature f_map = {LV2_URID__map, &map};
        LV2_Feature f_unmap = {LV2_URID__unmap, &unmap};
        LV2_Feature f_sched = {LV2_WORKER__schedule, &schedule};
        LV2_Feature f_bounded = {LV2_BUF_SIZE__boundedBlockLength, NULL};
        LV2_Feature f_fixed = {LV2_BUF_SIZE__fixedBlockLength, NULL};
        LV2_Feature f_options = {LV2_OPTIONS__options, options};
        const LV2_Feature* features[] = {&f_map, &f_unmap, &f_sched, &f_bounded, &f_fixed, &f_options, NULL};
        p->instance = lilv_plugin_instantiate(lp, rate, features);
        if (!p->instance) {
            fprintf(stderr, "lv2host: cannot instantiate %s\n", lilv_node_as_uri(uri));
            return 1;
        }
        /* Worker support is optional. A NULL result makes schedule_work fail and deliver_responses
           do nothing. */
        p->worker = (const LV2_Worker_Interface*)lilv_instance_get_extension_data(p->instance, LV2_WORKER__interface);
        p->n_ports = lilv_plugin_get_num_ports(lp);
        p->controls = calloc(p->n_ports, sizeof(float));
        p->atoms = calloc(p->n_ports, ATOM_CAPACITY);
        p->atom_in = calloc(p->n_ports, 1);
        float* defaults = calloc(p->n_ports, sizeof(float));
        lilv_plugin_get_port_ranges_float(lp, NULL, NULL, defaults);
        p->in_port = p->out_port = -1;
        for (uint32_t i = 0; i < p->n_ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(lp, i);
            const int is_input = lilv_port_is_a(lp, port, input_class);
            if (lilv_port_is_a(lp, port, audio_class)) {
                /* Only the first audio input and first audio output are used. Any further audio
                   ports only trigger a warning and stay unconnected. */
                if (is_input && p->in_port < 0)
                    p->in_port = (int)i;
                else if (!is_input && p->out_port < 0)
                    p->out_port = (int)i;
                else
                    fprintf(stderr, "lv2host: %s has more than one audio port each way\n", lilv_node_as_uri(uri));
            } else if (lilv_port_is_a(lp, port, control_class)) {
                /* Comparing the value with itself detects NaN, which is what lilv gives for a port
                   with no default. Such ports start at 0. */
                p->controls[i] = defaults[i] == defaults[i] ? defaults[i] : 0.0f;
                lilv_instance_connect_port(p->instance, i, &p->controls[i]);
            } else if (lilv_port_is_a(lp, port, atom_class)) {
                p->atom_in[i] = is_input ? 1 : 2;
                /* Each atom port gets its own ATOM_CAPACITY-byte slice. atom_in records the
                   direction so the slice can be refilled before every run. */
                lilv_instance_connect_port(p->instance, i, p->atoms + (size_t)i * ATOM_CAPACITY);
            } else {
                /* Ports of any other class are connected to NULL. */
                lilv_instance_connect_port(p->instance, i, NULL);
            }
        }
        free(defaults);
        while (arg < argc && strcmp(argv[arg], "--") != 0) {
            char* eq = strchr(argv[arg], '=');
            if (!eq) {
                fprintf(stderr, "lv2host: expected sym=value, got %s\n", argv[arg]);
                return 2;
            }
            *eq = 0;
            LilvNode* sym = lilv_new_string(world, argv[arg]);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(lp, sym);
            lilv_node_free(sym);
            if (!port) {
                fprintf(stderr, "lv2host: %s has no port %s\n", lilv_node_as_uri(uri), argv[arg]);
                return 2;
            }
            /* The value overwrites the default in the slot the port is connected to, so the
               plug-in reads it on its first run. */
            p->controls[lilv_port_get_index(lp, port)] = (float)atof(eq + 1);
            ++arg;
        }
        if (arg < argc)
            ++arg;  /* the "--" */
        /* The mono check comes only after the control pairs are consumed, so the error names the
           plug-in rather than reporting a bad argument. */
        if (p->in_port < 0 || p->out_port < 0) {
            fprintf(stderr, "lv2host: %s is not mono in, mono out\n", lilv_node_as_uri(uri));
            return 1;
        }
        /* Activation happens once all ports are connected and the controls are set. */
        lilv_instance_activate(p->instance);
        lilv_node_free(uri);
        ++n_plugins;
    }

    FILE* out = fopen(argv[5], "wb");
    if (!out) {
        perror(argv[5]);
        return 1;
    }
    /* Both counts round up to whole blocks. With block 256, a preroll of 1000 becomes 4 blocks
       (1024 frames). An input of 1000 samples also needs 4 blocks; the last one holds 232 real
       samples and 24 zeros. */
    const long preroll_blocks = (preroll + block - 1) / block;
    const long signal_blocks = (n_in + block - 1) / block;
    for (long b = 0; b < preroll_blocks + signal_blocks; ++b) {
        float* src = buf_a;
        float* dst = buf_b;
        /* Every block starts from buf_a. Preroll blocks stay silent, and the last signal block is
           zero-padded past n. */
        memset(src, 0, (size_t)block * sizeof(float));
        if (b >= preroll_blocks) {
            const long start = (b - preroll_blocks) * block;
            const long n = n_in - start < block ? n_in - start : block;
            memcpy(src, input + start, (size_t)n * sizeof(float));
        }
        for (int k = 0; k < n_plugins; ++k) {
            Plugin* p = &plugins[k];
            for (uint32_t i = 0; i < p->n_ports; ++i) {
                /* Input atom ports get an empty sequence, output ones their capacity. */
                LV2_Atom_Sequence* seq = (LV2_Atom_Sequence*)(p->atoms + (size_t)i * ATOM_CAPACITY);
                /* The plug-in may have changed these headers during the last run. So each input
                   sequence is reset to empty, with only the body header, and each output is given
                   its full capacity as a chunk. */
                if (p->atom_in[i] == 1) {
                    seq->atom.type = atom_sequence;
                    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                    seq->body.unit = 0;
                    seq->body.pad = 0;
                } else if (p->atom_in[i] == 2) {
                    seq->atom.type = atom_chunk;
                    seq->atom.size = ATOM_CAPACITY - sizeof(LV2_Atom);
                }
            }
            lilv_instance_connect_port(p->instance, (uint32_t)p->in_port, src);
            lilv_instance_connect_port(p->instance, (uint32_t)p->out_port, dst);
            /* In a two-plug-in chain, plug-in 0 reads buf_a and writes buf_b; after the swaps,
               plug-in 1 reads buf_b and writes buf_a. After the last swap, src holds the chain's
               output. */
            lilv_instance_run(p->instance, (uint32_t)block);
            /* Work scheduled during this run is answered before the next plug-in runs. This is how
               worker-applied switches take effect during the preroll. */
            deliver_responses(p);
            float* t = src;
            src = dst;
            dst = t;
        }
        /* Preroll output is dropped, and each signal block is trimmed to its real sample count, so
           OUT has exactly n_in samples. */
        if (b >= preroll_blocks) {
            const long start = (b - preroll_blocks) * block;
            const long n = n_in - start < block ? n_in - start : block;
            if (fwrite(src, sizeof(float), (size_t)n, out) != (size_t)n) {
                perror(argv[5]);
                return 1;
            }
        }
    }
    fclose(out);
    /* Each instance is deactivated before it is freed, matching the activate call done after
       setup. */
    for (int k = 0; k < n_plugins; ++k) {
        lilv_instance_deactivate(plugins[k].instance);
        lilv_instance_free(plugins[k].instance);
    }
    lilv_world_free(world);
    return 0;
}
