// Another X program for the drag tests: a small GTK window at a given place that offers a
// drag (an URI list and a registered-format block, to copy, move or link as a file manager
// offers files) or takes a drop, and prints what happens.
//   velmar_ui_x_drag_peer source X Y URI  -- drag source; prints "mapped", "get <target>", "end <action>"
//   velmar_ui_x_drag_peer target X Y      -- drop site; prints "mapped", "motion" when a drag first moves
//                                            over it, "drop <uri list>"
//   velmar_ui_x_drag_peer copy X Y URI    -- copies the file to the clipboard as a file manager does;
//                                            prints "mapped", "copied", "get <target>", "lost"
// It leaves after its drag ended, a drop came or another program took the clipboard, or after 60 s.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_uri;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The file's URI as the list a file manager gives.
void giveUriList(GtkSelectionData* data) {
    const std::string list = g_uri + "\r\n";
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(list.data()),
                           static_cast<gint>(list.size()));
}

gboolean onMapped(GtkWidget*, GdkEvent*, gpointer) {
    say("mapped");
    return FALSE;
}

void onGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
    say(std::string("get ") + target);
    if (std::strcmp(target, "text/uri-list") == 0) {
        giveUriList(data);
    } else {
        const guchar block[] = {'v', 0, 'd', 'f'};
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, block, sizeof block);
    }
    g_free(target);
}

void onEnd(GtkWidget*, GdkDragContext* context, gpointer) {
    const GdkDragAction action = gdk_drag_context_get_selected_action(context);
    say(std::string("end ") + (action == GDK_ACTION_COPY   ? "copy"
                               : action == GDK_ACTION_MOVE ? "move"
                               : action == GDK_ACTION_LINK ? "link"
                                                           : "none"));
    gtk_main_quit();
}

gboolean onFailed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer) {
    say("failed " + std::to_string(static_cast<int>(result)));
    return FALSE;
}

// Once per drag over the window: a test releases only once the drop site has seen the drag.
bool g_motion_said = false;

gboolean onMotion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer) {
    if (!g_motion_said) say("motion");
    g_motion_said = true;
    return FALSE;
}

void onLeave(GtkWidget*, GdkDragContext*, guint, gpointer) { g_motion_said = false; }

gboolean onDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void onReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
    const gint length = gtk_selection_data_get_length(data);
    std::string text = length > 0 ? std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                                static_cast<std::size_t>(length))
                                  : std::string();
    for (auto& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    say("drop " + text);
    gtk_drag_finish(context, TRUE, FALSE, time);
    gtk_main_quit();
}

// ---- The clipboard's file copy ----

void onClipboardGet(GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
    gchar* target = gdk_atom_name(gtk_selection_data_get_target(data));
    say(std::string("get ") + target);
    g_free(target);
    giveUriList(data);
}

void onClipboardLost(GtkClipboard*, gpointer) {
    say("lost");
    gtk_main_quit();
}

gboolean onMappedCopy(GtkWidget*, GdkEvent*, gpointer) {
    const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (gtk_clipboard_set_with_data(clipboard, targets, 1, onClipboardGet, onClipboardLost, nullptr)) say("copied");
    return FALSE;
}

gboolean onTimeout(gpointer) {
    say("timeout");
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
    g_signal_connect(window, "map-event", G_CALLBACK(onMapped), nullptr);
    if (mode == "source" && argc >= 5) {
        g_uri = argv[4];
        const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                          {const_cast<gchar*>("VelmarDropFiles"), 0, 1}};
        gtk_drag_source_set(window, GDK_BUTTON1_MASK, targets, 2,
                            static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
        g_signal_connect(window, "drag-data-get", G_CALLBACK(onGet), nullptr);
        g_signal_connect(window, "drag-end", G_CALLBACK(onEnd), nullptr);
        g_signal_connect(window, "drag-failed", G_CALLBACK(onFailed), nullptr);
    } else if (mode == "copy" && argc >= 5) {
        g_uri = argv[4];
        g_signal_connect(window, "map-event", G_CALLBACK(onMappedCopy), nullptr);
    } else if (mode == "target") {
        const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
        gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(GTK_DEST_DEFAULT_MOTION | GTK_DEST_DEFAULT_HIGHLIGHT),
                          targets, 1, static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        g_signal_connect(window, "drag-motion", G_CALLBACK(onMotion), nullptr);
        g_signal_connect(window, "drag-leave", G_CALLBACK(onLeave), nullptr);
        g_signal_connect(window, "drag-drop", G_CALLBACK(onDrop), nullptr);
        g_signal_connect(window, "drag-data-received", G_CALLBACK(onReceived), nullptr);
    } else {
        return 2;
    }
    g_timeout_add_seconds(60, onTimeout, nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
