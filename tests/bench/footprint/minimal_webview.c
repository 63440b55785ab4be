/* The reference for the footprint benchmark: the smallest WebKitGTK program
 * showing one small page in a window of the settings window's size (720×540).
 * Prints "ready <ms since exec>" once the page has loaded, or, with --no-web,
 * once a plain GTK window is shown. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <time.h>
#include <webkit2/webkit2.h>

static double ms_now(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void report(void) {
  printf("ready %.1f\n", ms_now());
  fflush(stdout);
}

static void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) report();
}

static gboolean on_idle(gpointer data) {
  (void)data;
  report();
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 720, 540);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (argc > 1 && g_strcmp0(argv[1], "--no-web") == 0) {
    gtk_widget_show_all(window);
    g_idle_add(on_idle, NULL);
  } else {
    GtkWidget* view = webkit_web_view_new();
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><html><body><h1>Hello</h1><p>A small page.</p></body></html>",
                              "about:blank");
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
