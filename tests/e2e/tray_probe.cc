// Drives shell::platform::tray_icon on the session bus of DBUS_SESSION_BUS_ADDRESS, for the tray
// icon's end-to-end tests (test_tray_icon.py).
//
//   movra_tray_probe
//
// Makes the icon at once: id "com.orvane.movra", title "Movra", a 32 x 32 gold square, the menu
// "Show Movra", "Settings…", "Quit Movra"; "Quit Movra" ends the icon, as it ends the program,
// while the process and its connection to the bus go on.
// Writes one JSON object a line on standard output, flushed at once:
//   {"event": "host", "value": B, "available": B}   host_changed(B), with available() then
//   {"event": "activated"}                            the activation callback
//   {"event": "menu", "label": L}                     a menu item's callback
//   {"event": "destroyed"}                            the icon has been destroyed
//   {"event": "done", "command": C}                   a command below has been carried out
//   {"event": "available", "value": B}                the answer to `available`
// Takes one command a line on standard input:
//   tooltip TEXT | count [TEXT] | mark | available | throwing | destroy
// `throwing` makes every callback throw after it has written its line. It ends when its standard
// input ends.
#include <gio/gio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/platform/tray_icon.hh"

namespace {

using shell::platform::tray_icon;

std::unique_ptr<tray_icon> icon;
GMainLoop* loop = nullptr;
bool throwing = false;

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void emit(const std::string& json) {
  std::printf("%s\n", json.c_str());
  std::fflush(stdout);
}

void after_callback() {
  if (throwing) throw std::runtime_error("a callback of the probe fails");
}

void destroy_icon() {
  icon.reset();
  emit(R"({"event": "destroyed"})");
}

std::unique_ptr<tray_icon> make_icon() {
  static std::vector<std::uint8_t> gold;
  for (int i = 0; i < 32 * 32; ++i) gold.insert(gold.end(), {0xd4, 0xaf, 0x37, 0xff});
  tray_icon::options o;
  o.id = "com.orvane.movra";
  o.title = "Movra";
  o.rgba = gold;
  o.width = 32;
  o.height = 32;
  o.activated = [] {
    emit(R"({"event": "activated"})");
    after_callback();
  };
  for (const char* label : {"Show Movra", "Settings…", "Quit Movra"}) {
    const std::string text = label;
    o.menu.push_back({text, [text] {
                        emit(R"({"event": "menu", "label": )" + json_text(text) + "}");
                        if (text == "Quit Movra") destroy_icon();
                        after_callback();
                      }});
  }
  o.host_changed = [](bool shown) {
    const char* yes_no[] = {"false", "true"};
    emit(std::string(R"({"event": "host", "value": )") + yes_no[shown] + R"(, "available": )" +
         yes_no[icon && icon->available()] + "}");
    after_callback();
  };
  return std::make_unique<tray_icon>(std::move(o));
}

void run_command(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string command = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  if (command == "available") {
    emit(std::string(R"({"event": "available", "value": )") +
         (icon && icon->available() ? "true" : "false") + "}");
    return;
  }
  if (command == "throwing") {
    throwing = true;
  } else if (command == "destroy") {
    destroy_icon();
  } else if (icon && command == "tooltip") {
    icon->set_tooltip(rest);
  } else if (icon && command == "count") {
    icon->set_count(rest);
  } else if (icon && command == "mark") {
    icon->set_count("", true);
  } else {
    std::fprintf(stderr, "tray probe: unknown command or no icon: %s\n", line.c_str());
    return;
  }
  emit(R"({"event": "done", "command": )" + json_text(command) + "}");
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  run_command(text);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  loop = g_main_loop_new(nullptr, FALSE);
  // The connection to the bus outlives the icon, as the program's does (its profile claim holds
  // it): what the icon leaves on the bus after its end is then there to be seen.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  icon = make_icon();
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_main_loop_run(loop);
  icon.reset();
  g_io_channel_unref(input);
  if (bus) g_object_unref(bus);
  g_main_loop_unref(loop);
  return 0;
}
