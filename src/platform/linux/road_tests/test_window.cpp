// A real toplevel window for the live road tests: `corvantis-road-test-window APP_ID TITLE`.
// The app id becomes the Wayland app id (and the X11 class). Each line on standard input
// becomes the new title when standard input is a pipe; "ready" is printed once the window is
// mapped. Under XWayland (GDK_BACKEND=x11) the X11 instance is APP_ID and the class is APP_ID
// with its first letter in capitals, as GTK gives every X11 program.
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace {

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer window) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string title(line, length);
  g_free(line);
  while (!title.empty() && (title.back() == '\n' || title.back() == '\r')) title.pop_back();
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: corvantis-road-test-window APP_ID TITLE\n");
    return 2;
  }
  g_set_prgname(argv[1]);
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argv[2]);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     std::printf("ready\n");
                     std::fflush(stdout);
                     return FALSE;
                   }),
                   nullptr);
  // Started by the compositor (stdin is /dev/null), the window has no titles to read.
  struct stat in {};
  if (::fstat(0, &in) == 0 && S_ISFIFO(in.st_mode)) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, window);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
