// A probe for the start-up benchmarks, preloaded (LD_PRELOAD) into the program and into the
// floor alike. It appends one line per milestone to the file named by MOVRA_STARTUP_PROBE:
// "<pid> <CLOCK_BOOTTIME ns> <milestone> [<detail>]".
//
// In every process started with it (the shell, the program, the engine's processes):
//   loaded <executable>    its libraries are loaded (this library's constructor)
// In the process whose executable is MOVRA_STARTUP_PROBE_PROGRAM only:
//   toolkit ready          GTK is initialised (gtk_init or gtk_init_check returned)
//   web view made          a web view is put into its window
//   window mapped          the first top-level window is mapped
//   committed <address>    a web view's load committed; "finished <address>" when it ends
//
// The probe links nothing of the program's: it finds GLib, GTK and WebKit in the process by name,
// makes no type before the program does, and only adds emission hooks, which never stop a signal.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <glib-object.h>  // types only
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int log_fd = -1;
static int watched;  // this process is the program's

static void note(const char* what, const char* detail) {
  if (log_fd < 0) return;
  struct timespec t;
  clock_gettime(CLOCK_BOOTTIME, &t);
  char line[1024];
  int n = snprintf(line, sizeof line, "%d %lld %s%s%s\n", (int)getpid(),
                   (long long)t.tv_sec * 1000000000LL + t.tv_nsec, what, detail ? " " : "",
                   detail ? detail : "");
  if (n > (int)sizeof line - 1) n = (int)sizeof line - 1;
  while (write(log_fd, line, (size_t)n) < 0 && errno == EINTR) {
  }
}

static void* find(const char* name) {
  return dlsym(RTLD_DEFAULT, name);
}

static struct {
  GType (*window_type)(void);
  GType (*web_view_type)(void);
  gboolean (*is_a)(gpointer instance, GType type);
  gpointer (*peek)(const GValue* v);
  gint (*get_enum)(const GValue* v);
  const char* (*uri)(gpointer web_view);
  gpointer (*class_ref)(GType type);
  guint (*lookup)(const char* name, GType type);
  gulong (*add_hook)(guint id, GQuark detail, GSignalEmissionHook hook, gpointer data,
                     GDestroyNotify destroy);
  int ready, mapped, web_hooks;
} g;

static void hook(GType type, const char* signal, GSignalEmissionHook fn) {
  g.class_ref(type);
  guint id = g.lookup(signal, type);
  if (id) g.add_hook(id, 0, fn, NULL, NULL);
}

static gboolean on_load_changed(GSignalInvocationHint* hint, guint n, const GValue* values,
                                gpointer data) {
  (void)hint, (void)data;
  if (n < 2) return TRUE;
  const gint event = g.get_enum(&values[1]);  // WEBKIT_LOAD_COMMITTED 2, WEBKIT_LOAD_FINISHED 3
  if (event == 2 || event == 3)
    note(event == 2 ? "committed" : "finished", g.uri(g.peek(&values[0])));
  return TRUE;
}

static gboolean on_map(GSignalInvocationHint* hint, guint n, const GValue* values, gpointer data) {
  (void)hint, (void)data;
  if (n >= 1 && g.is_a(g.peek(&values[0]), g.window_type()) && !g.mapped++)
    note("window mapped", NULL);
  return TRUE;
}

// The web view's own hook goes in once the first web view exists, so that the probe makes none
// of the engine's types earlier than the program.
static gboolean on_parent_set(GSignalInvocationHint* hint, guint n, const GValue* values,
                              gpointer data) {
  (void)hint, (void)data;
  if (n < 1 || !g.is_a(g.peek(&values[0]), g.web_view_type())) return TRUE;
  if (!g.web_hooks++) {
    note("web view made", NULL);
    hook(g.web_view_type(), "load-changed", on_load_changed);
  }
  return TRUE;
}

static void toolkit_ready(void) {
  if (!watched || g.ready++) return;
  note("toolkit ready", NULL);
  GType (*widget_type)(void) = (GType(*)(void))find("gtk_widget_get_type");
  g.window_type = (GType(*)(void))find("gtk_window_get_type");
  g.web_view_type = (GType(*)(void))find("webkit_web_view_get_type");
  g.is_a = (gboolean(*)(gpointer, GType))find("g_type_check_instance_is_a");
  g.peek = (gpointer(*)(const GValue*))find("g_value_peek_pointer");
  g.get_enum = (gint(*)(const GValue*))find("g_value_get_enum");
  g.uri = (const char* (*)(gpointer))find("webkit_web_view_get_uri");
  g.class_ref = (gpointer(*)(GType))find("g_type_class_ref");
  g.lookup = (guint(*)(const char*, GType))find("g_signal_lookup");
  g.add_hook = (gulong(*)(guint, GQuark, GSignalEmissionHook, gpointer, GDestroyNotify))find(
      "g_signal_add_emission_hook");
  if (!widget_type || !g.window_type || !g.web_view_type || !g.is_a || !g.peek || !g.get_enum ||
      !g.uri || !g.class_ref || !g.lookup || !g.add_hook)
    return;
  hook(widget_type(), "map", on_map);
  hook(widget_type(), "parent-set", on_parent_set);
}

gboolean gtk_init_check(int* argc, char*** argv) {
  gboolean (*real)(int*, char***) = (gboolean(*)(int*, char***))dlsym(RTLD_NEXT, "gtk_init_check");
  gboolean ok = real && real(argc, argv);
  if (ok) toolkit_ready();
  return ok;
}

void gtk_init(int* argc, char*** argv) {
  void (*real)(int*, char***) = (void (*)(int*, char***))dlsym(RTLD_NEXT, "gtk_init");
  if (real) real(argc, argv);
  toolkit_ready();
}

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("MOVRA_STARTUP_PROBE");
  if (path && *path) log_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  char exe[512];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  exe[n > 0 ? n : 0] = '\0';
  const char* program = getenv("MOVRA_STARTUP_PROBE_PROGRAM");
  watched = program && strcmp(program, exe) == 0;
  note("loaded", exe);
}
