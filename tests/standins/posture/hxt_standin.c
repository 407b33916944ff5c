/* hxt_standin: a posture library for the tests: the five entry points, each parameter it is
 * handed written to a record file, and state reports to the registered callback made from a
 * thread of its own. Part of tests/standins/posture.
 *
 * Set up through the environment of the test process:
 *   VX_HXT_RECORD       file the library appends its calls and parameters to
 *   VX_HXT_INIT_RESULT, VX_HXT_PRELOGIN_RESULT, VX_HXT_RUN_RESULT   results (default 0)
 *   VX_HXT_REPORTS      reports sent during hxt_run, "code,kind,text;..." (default none)
 * Built with VX_HXT_OMIT_RUN the library lacks "hxt_run"; with VX_HXT_MARKER its load writes
 * the file named by VX_HXT_MARKER_FILE, so a test can tell whether it was ever loaded.
 */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct hxt_state
{
    int32_t code;
    int32_t kind;
    char text[256];
};

typedef void (*hxt_callback)(void* context, struct hxt_state* state);

static hxt_callback g_callback;
static void* g_context;

static void record_line(const char* format, const char* a, const char* b)
{
    const char* path = getenv("VX_HXT_RECORD");
    if (path == NULL) return;
    FILE* out = fopen(path, "a");
    if (out == NULL) return;
    fprintf(out, format, a, b);
    fclose(out);
}

static int result_of(const char* name)
{
    const char* value = getenv(name);
    return value != NULL ? atoi(value) : 0;
}

#ifdef VX_HXT_MARKER
__attribute__((constructor)) static void mark_load(void)
{
    const char* path = getenv("VX_HXT_MARKER_FILE");
    FILE* out = path != NULL ? fopen(path, "w") : NULL;
    if (out != NULL) {
        fputs("loaded\n", out);
        fclose(out);
    }
}
#endif

int hxt_init(void)
{
    record_line("%s%s\n", "init", "");
    g_callback = NULL;
    g_context = NULL;
    return result_of("VX_HXT_INIT_RESULT");
}

void hxt_setarg(int id, const void* value)
{
    char number[16];
    snprintf(number, sizeof number, "%d", id);
    if (id == 30) {
        g_callback = (hxt_callback)value;
        record_line("arg %s=%s\n", number, value != NULL ? "<callback>" : "<null>");
    } else if (id == 45) {
        g_context = (void*)value;
        record_line("arg %s=%s\n", number, value != NULL ? "<context>" : "<null>");
    } else {
        record_line("arg %s=%s\n", number, value != NULL ? (const char*)value : "<null>");
    }
}

int hxt_prelogin(void)
{
    record_line("%s%s\n", "prelogin", "");
    return result_of("VX_HXT_PRELOGIN_RESULT");
}

#ifndef VX_HXT_OMIT_RUN
/* Sends every report of VX_HXT_REPORTS to the callback. */
static void* report_thread(void* unused)
{
    (void)unused;
    const char* reports = getenv("VX_HXT_REPORTS");
    if (reports == NULL || g_callback == NULL) return NULL;
    char* copy = strdup(reports);
    char* save = NULL;
    for (char* item = strtok_r(copy, ";", &save); item != NULL; item = strtok_r(NULL, ";", &save)) {
        struct hxt_state state;
        memset(&state, 0, sizeof state);
        char* text = NULL;
        state.code = (int32_t)strtol(item, &text, 10);
        if (*text == ',') state.kind = (int32_t)strtol(text + 1, &text, 10);
        if (*text == ',') snprintf(state.text, sizeof state.text, "%s", text + 1);
        g_callback(g_context, &state);
    }
    free(copy);
    return NULL;
}

int hxt_run(void)
{
    record_line("%s%s\n", "run", "");
    pthread_t thread;
    if (pthread_create(&thread, NULL, report_thread, NULL) == 0) pthread_join(thread, NULL);
    return result_of("VX_HXT_RUN_RESULT");
}
#endif

void hxt_free(void)
{
    record_line("%s%s\n", "free", "");
    g_callback = NULL;
    g_context = NULL;
}
