/*
 * Turns a menu model into a tree of GTK widgets, and accelerator texts into the form GTK parses.
 * build_menu_bar() hands each top-level entry to a Builder, whose item() picks the widget by kind
 * and calls itself for the children of a submenu. A null widget means that the entry is left out
 * while its siblings are still built. The action items share ownership of one callback, so it
 * outlives the Builder, which is gone once the bar is returned.
 */
#include "shell/gtk/menu_bar.h"

#include <memory>
#include <vector>

#include "base/ascii.h"
#include "base/logging.h"

namespace zentrova::shell::gtk {
namespace {

// Ties a model id to its default label, the editing command run on activation and the shortcut
// that is displayed. The texts are literals, so a signal handler can keep a bare pointer to them.
struct Predefined {
  std::string_view name;
  const char* label;
  const char* command;
  const char* shortcut;
};

constexpr Predefined kPredefined[] = {
    {"undo", "Undo", WEBKIT_EDITING_COMMAND_UNDO, "<Control>z"},
    {"redo", "Redo", WEBKIT_EDITING_COMMAND_REDO, "<Control><Shift>z"},
    {"cut", "Cut", WEBKIT_EDITING_COMMAND_CUT, "<Control>x"},
    {"copy", "Copy", WEBKIT_EDITING_COMMAND_COPY, "<Control>c"},
    {"paste", "Paste", WEBKIT_EDITING_COMMAND_PASTE, "<Control>v"},
    {"select_all", "Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, "<Control>a"},
};

using Activated = std::function<void(const std::string&)>;

struct Builder {
  WebKitWebView* view;
  GtkAccelGroup* accelerators;
  std::shared_ptr<Activated> activated;

  GtkWidget* item(const platform::MenuItem& model) {
    using Kind = platform::MenuItem::Kind;
    switch (model.kind) {
      case Kind::separator: return gtk_separator_menu_item_new();
      case Kind::submenu: {
        GtkWidget* widget = gtk_menu_item_new_with_label(model.label.c_str());
        GtkWidget* submenu = gtk_menu_new();
        for (const auto& child : model.children) {
          // A child without a widget is skipped; if that happens to all of them, the submenu still
          // appears, empty.
          if (GtkWidget* w = item(child)) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), w);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), submenu);
        gtk_widget_set_sensitive(widget, model.enabled);
        return widget;
      }
      case Kind::predefined: return predefined(model);
      case Kind::action: return action(model);
    }
    return nullptr;
  }

  GtkWidget* action(const platform::MenuItem& model) {
    GtkWidget* widget = gtk_menu_item_new_with_label(model.label.c_str());
    gtk_widget_set_sensitive(widget, model.enabled);
    struct Data {
      std::string id;
      std::shared_ptr<Activated> activated;
    };
    // The id is copied, so the model need not outlive the menu. The closure's destroy notify below
    // frees this data when the handler goes away with the widget.
    auto* data = new Data{model.id, activated};
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
          auto* bound = static_cast<Data*>(d);
          (*bound->activated)(bound->id);
        }),
        data, [](gpointer d, GClosure*) { delete static_cast<Data*>(d); }, GConnectFlags{});
    if (model.accelerator) {
      guint key = 0;
      GdkModifierType mods{};
      // The key stays 0 both when the text has no GTK form and when GTK doesn't know the key name.
      // The item then still works by mouse, just without a shortcut.
      if (auto text = gtk_accelerator_text(*model.accelerator)) gtk_accelerator_parse(text->c_str(), &key, &mods);
      if (key) {
        gtk_widget_add_accelerator(widget, "activate", accelerators, key, mods, GTK_ACCEL_VISIBLE);
      } else {
        log::get("app_lib::menu")->warn("menu accelerator not understood: {}", *model.accelerator);
      }
    }
    return widget;
  }

  GtkWidget* predefined(const platform::MenuItem& model) {
    const Predefined* found = nullptr;
    for (const auto& p : kPredefined) {
      if (p.name == model.id) found = &p;
    }
    if (!found) {
      log::get("app_lib::menu")->warn("unknown predefined menu item: {}", model.id);
      return nullptr;
    }
    GtkWidget* widget = gtk_menu_item_new_with_label(model.label.empty() ? found->label : model.label.c_str());
    gtk_widget_set_sensitive(widget, model.enabled);
    // Shown, not bound: bound accelerators would take the keys away from the page's own text fields.
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(found->shortcut, &key, &mods);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
    // The handler's single data pointer carries the command, so the view travels on the item
    // itself. No reference is taken: the view must live as long as the item can be activated.
    g_object_set_data(G_OBJECT(widget), "zentrova-view", view);
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer command) {
                       auto* web_view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(item), "zentrova-view"));
                       webkit_web_view_execute_editing_command(web_view, static_cast<const char*>(command));
                     }),
                     const_cast<char*>(found->command));
    return widget;
  }
};

}  // namespace

GtkWidget* build_menu_bar(const platform::MenuModel& menu, WebKitWebView* view, GtkAccelGroup* accelerators,
                          std::function<void(const std::string& id)> activated) {
  Builder builder{view, accelerators, std::make_shared<Activated>(std::move(activated))};
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& top : menu.menus) {
    if (GtkWidget* w = builder.item(top)) gtk_menu_shell_append(GTK_MENU_SHELL(bar), w);
  }
  return bar;
}

std::optional<std::string> gtk_accelerator_text(std::string_view accelerator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "+" itself may be the key: "Ctrl++".
  while (start < accelerator.size()) {
    // Searching from start + 1 gives each part at least one character. In "Ctrl++" the first
    // search stops at 4 and yields "Ctrl"; the next starts at 6, finds nothing and yields "+" as
    // the key.
    auto plus = accelerator.find('+', start + 1);
    if (plus == std::string_view::npos) plus = accelerator.size();
    parts.emplace_back(accelerator.substr(start, plus - start));
    start = plus + 1;
  }
  if (parts.empty()) return std::nullopt;
  std::string mods;
  // All parts but the last must be modifiers, in any letter case. One unknown word rejects the
  // whole text, so no shortcut with fewer modifiers gets bound by mistake.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string word = ascii_lower(parts[i]);
    if (word == "cmdorctrl" || word == "commandorcontrol" || word == "ctrl" || word == "control" || word == "cmd" ||
        word == "command") {
      mods += "<Control>";
    } else if (word == "shift") {
      mods += "<Shift>";
    } else if (word == "alt" || word == "option") {
      mods += "<Alt>";
    } else if (word == "super" || word == "meta") {
      mods += "<Super>";
    } else {
      return std::nullopt;
    }
  }
  const std::string& key = parts.back();
  if (key.empty()) return std::nullopt;
  // GTK knows these punctuation keys by name, not by character. Letters are lowered because Shift
  // is spelled out as a modifier.
  if (key.size() == 1) {
    const char c = key[0];
    if (c == '+') return mods + "plus";
    if (c == ',') return mods + "comma";
    if (c == '.') return mods + "period";
    if (c == '-') return mods + "minus";
    if (c == '=') return mods + "equal";
    return mods + std::string(1, ascii_lower(c));
  }
  // Longer names such as "F5" keep their case, since GDK key names are case-sensitive.
  return mods + key;
}

}  // namespace zentrova::shell::gtk
