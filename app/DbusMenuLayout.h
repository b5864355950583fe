#pragma once
// The tray menu model as the desktop's menu protocol over the session bus lays it out: a tree of
// numbered items under a root numbered 0, each with its properties ("type", "label", "enabled",
// "toggle-type", "toggle-state", "children-display").
//
// Two layouts of the same shape (SameShape) differ only in properties, which a host is told item
// by item; a different shape is a new layout.
//
// Numbering is stable for a given menu shape, so a host that keeps ids across layout revisions
// still reaches the right item: a command keeps its command id; separators and submenus are
// numbered from 1 in menu order (command ids start far above).

#include <cstdint>
#include <string>
#include <vector>

#include "app/TrayMenuModel.h"

namespace quibrel::app {

struct DbusMenuNode {
  int32_t id = 0;
  int command = 0;            // 0 for the root, separators and submenus
  bool separator = false;
  std::string label;          // mnemonic-escaped
  bool enabled = true;
  bool checkable = false;     // "toggle-type" "checkmark", or "radio" when `radio`
  bool radio = false;
  bool checked = false;       // "toggle-state" 1
  std::vector<DbusMenuNode> children;  // non-empty or submenu -> "children-display" "submenu"
  bool submenu = false;

  bool operator==(const DbusMenuNode& other) const;
};

// Same ids, kinds and nesting, in the same order; labels, greying and check marks aside.
bool SameShape(const DbusMenuNode& a, const DbusMenuNode& b);

// The root (id 0) holding the menu's items.
DbusMenuNode BuildDbusMenu(const std::vector<MenuItem>& items);

// The node with this id inside `root` (root itself for 0), or null.
const DbusMenuNode* FindDbusMenuNode(const DbusMenuNode& root, int32_t id);

// A label as the protocol reads it: "_" marks a mnemonic, so a literal one is doubled.
std::string DbusMenuLabel(const std::string& label);

}  // namespace quibrel::app
