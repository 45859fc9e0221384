// A stand-in game for the local demo: a small window that shows the arguments the launcher passed.
// With OMBRAX_DEMO_GAME_LOG set it also appends one JSON line {"args":[...],"cwd":"..."} there.
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "util/json.h"

int main(int argc, char** argv) {
  ombrax::Json args = ombrax::Json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  if (const char* log = std::getenv("OMBRAX_DEMO_GAME_LOG"); log != nullptr && log[0] != '\0') {
    std::ofstream(log, std::ios::app) << ombrax::to_compact({{"args", args}, {"cwd", cwd}, {"pid", getpid()}})
                                      << "\n";
  }
  std::printf("GRAY HERALD %s\n", ombrax::to_compact(args).c_str());
  std::fflush(stdout);
  if (!gtk_init_check(&argc, &argv)) return 0;  // no display: printing was the whole show

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "GRAY HERALD");
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 360);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 32);
  GtkWidget* title = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(title), "<span size='xx-large' weight='bold'>GRAY HERALD</span>");
  std::string text = "잿빛 전령 — 데모 게임\n\n인자: " + ombrax::to_compact(args);
  GtkWidget* body = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(body), TRUE);
  gtk_label_set_selectable(GTK_LABEL(body), TRUE);
  gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), body, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
