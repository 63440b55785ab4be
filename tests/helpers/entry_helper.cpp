// A small GTK program with one text entry, started by the desktop tests.
//
//   sayloom-entry-helper --report FILE [--text TEXT] [--select-all]
//                        [--read-only | --label] [--list ROWS]
//
// Shows a window whose entry takes the keyboard focus (without a window
// manager the program sets the X input focus itself), prints "ready" on
// standard output once the window is active and the entry focused, and
// rewrites FILE with the entry's text after every change (write to a
// temporary file, then rename, so readers never see half a text).
// --read-only makes the entry not editable; --label puts a selectable label
// in its place (read-only text that takes the focus); --list puts a list of
// ROWS rows of three columns above it (a large accessible tree).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Helper {
  std::string report_path;
  std::string initial_text;
  bool select_all = false;
  bool read_only = false;
  bool label = false;
  int list_rows = 0;
  bool announced = false;
  GtkWidget* window = nullptr;
  GtkWidget* entry = nullptr;
};

void write_report(const Helper& helper) {
  const char* text = helper.label ? gtk_label_get_text(GTK_LABEL(helper.entry))
                                  : gtk_entry_get_text(GTK_ENTRY(helper.entry));
  const std::string tmp = helper.report_path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(text, 1, std::strlen(text), f);
  std::fclose(f);
  std::rename(tmp.c_str(), helper.report_path.c_str());
}

void on_changed(GtkEditable*, gpointer data) { write_report(*static_cast<Helper*>(data)); }

void maybe_announce(Helper& helper) {
  if (helper.announced) return;
  if (!gtk_window_is_active(GTK_WINDOW(helper.window))) return;
  if (!gtk_widget_has_focus(helper.entry)) return;
  if (helper.select_all && helper.label) gtk_label_select_region(GTK_LABEL(helper.entry), 0, -1);
  if (helper.select_all && !helper.label) {
    gtk_editable_select_region(GTK_EDITABLE(helper.entry), 0, -1);
  }
  helper.announced = true;
  std::printf("ready\n");
  std::fflush(stdout);
}

void on_active(GObject*, GParamSpec*, gpointer data) {
  maybe_announce(*static_cast<Helper*>(data));
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  maybe_announce(*static_cast<Helper*>(data));
  return FALSE;
}

gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* helper = static_cast<Helper*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  gdk_window_focus(gdk_window, GDK_CURRENT_TIME);
  gtk_widget_grab_focus(helper->entry);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Helper helper;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--report" && i + 1 < argc) {
      helper.report_path = argv[++i];
    } else if (arg == "--text" && i + 1 < argc) {
      helper.initial_text = argv[++i];
    } else if (arg == "--select-all") {
      helper.select_all = true;
    } else if (arg == "--read-only") {
      helper.read_only = true;
    } else if (arg == "--label") {
      helper.label = true;
    } else if (arg == "--list" && i + 1 < argc) {
      helper.list_rows = std::atoi(argv[++i]);
    }
  }
  if (helper.report_path.empty()) {
    std::fprintf(stderr,
                 "usage: %s --report FILE [--text TEXT] [--select-all] [--read-only | --label]\n",
                 argv[0]);
    return 2;
  }

  helper.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(helper.window), "entry helper");
  gtk_window_set_default_size(GTK_WINDOW(helper.window), 400, 60);
  if (helper.label) {
    helper.entry = gtk_label_new(helper.initial_text.c_str());
    gtk_label_set_selectable(GTK_LABEL(helper.entry), TRUE);
    gtk_widget_set_can_focus(helper.entry, TRUE);
  } else {
    helper.entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(helper.entry), helper.initial_text.c_str());
    gtk_editable_set_editable(GTK_EDITABLE(helper.entry), helper.read_only ? FALSE : TRUE);
    g_signal_connect(helper.entry, "changed", G_CALLBACK(on_changed), &helper);
  }
  if (helper.list_rows > 0) {
    GtkListStore* store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    for (int row = 0; row < helper.list_rows; ++row) {
      const std::string n = std::to_string(row);
      gtk_list_store_insert_with_values(store, nullptr, -1, 0, ("row " + n).c_str(), 1, "a cell", 2,
                                        "another cell", -1);
    }
    GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    g_object_unref(store);
    for (int column = 0; column < 3; ++column) {
      gtk_tree_view_append_column(
          GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                   "column", gtk_cell_renderer_text_new(), "text", column, nullptr));
    }
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroller, 400, 300);
    gtk_container_add(GTK_CONTAINER(scroller), list);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), helper.entry, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(helper.window), box);
  } else {
    gtk_container_add(GTK_CONTAINER(helper.window), helper.entry);
  }

  write_report(helper);
  g_signal_connect(helper.entry, "focus-in-event", G_CALLBACK(on_focus_in), &helper);
  g_signal_connect(helper.window, "notify::is-active", G_CALLBACK(on_active), &helper);
  g_signal_connect(helper.window, "map-event", G_CALLBACK(on_map), &helper);
  g_signal_connect(helper.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  gtk_widget_show_all(helper.window);
  gtk_main();
  return 0;
}
