// The least a WebKitGTK program does before it shows a page: GTK's start, one window holding one
// web view, a blank page loaded. Prints one line when the page has finished loading and ends. The
// window bench times this program as the floor of every window launch (it is built beside the
// benchmarks, not among them).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "webkit_floor: cannot open a display\n");
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::printf("webkit floor: the blank page has loaded\n");
                     std::fflush(stdout);
                     std::_Exit(0);
                   }),
                   nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 1;
}
