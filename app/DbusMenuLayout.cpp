/*
 * Turns the tray menu items into the numbered node tree of the session-bus menu, compares trees by
 * shape, finds nodes by id and escapes labels. BuildDbusMenu starts a counter at 1 that every
 * level of Add shares, so separators and submenus take ids in menu order while commands reuse
 * their command ids.
 */
#include "app/DbusMenuLayout.h"

namespace quibrel::app {
namespace {

void Add(const std::vector<MenuItem>& items, DbusMenuNode& parent, int32_t& next_id) {
  for (const MenuItem& item : items) {
    DbusMenuNode node;
    node.label = DbusMenuLabel(item.label);
    node.enabled = item.enabled;
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        node.id = next_id++;
        node.separator = true;
        // A separator shows no label, whatever the item carries.
        node.label.clear();
        break;
      case MenuItem::Kind::Submenu:
        node.id = next_id++;
        node.submenu = true;
        // Children are numbered before the next sibling: a submenu at id 2 whose first child is a
        // separator gives that separator id 3.
        Add(item.children, node, next_id);
        break;
      case MenuItem::Kind::Command:
        node.id = item.command;
        node.command = item.command;
        // An item that is checked but not marked checkable still gets a toggle, so its check mark
        // shows.
        node.checkable = item.checkable || item.checked;
        node.checked = item.checked;
        node.radio = item.exclusive;
        break;
    }
    parent.children.push_back(std::move(node));
  }
}

}  // namespace

bool DbusMenuNode::operator==(const DbusMenuNode& o) const {
  return id == o.id && command == o.command && separator == o.separator && label == o.label &&
         enabled == o.enabled && checkable == o.checkable && radio == o.radio && checked == o.checked &&
         submenu == o.submenu && children == o.children;
}

bool SameShape(const DbusMenuNode& a, const DbusMenuNode& b) {
  if (a.id != b.id || a.command != b.command || a.separator != b.separator ||
      a.submenu != b.submenu || a.checkable != b.checkable || a.radio != b.radio ||
      a.children.size() != b.children.size())
    return false;
  for (size_t i = 0; i < a.children.size(); ++i)
    if (!SameShape(a.children[i], b.children[i])) return false;
  return true;
}

DbusMenuNode BuildDbusMenu(const std::vector<MenuItem>& items) {
  DbusMenuNode root;
  root.submenu = true;
  int32_t next_id = 1;
  Add(items, root, next_id);
  return root;
}

const DbusMenuNode* FindDbusMenuNode(const DbusMenuNode& root, int32_t id) {
  // The root's id is 0, so asking for 0 returns the root; otherwise the first match, depth first,
  // wins.
  if (root.id == id) return &root;
  for (const DbusMenuNode& child : root.children)
    if (const DbusMenuNode* found = FindDbusMenuNode(child, id)) return found;
  return nullptr;
}

std::string DbusMenuLabel(const std::string& label) {
  std::string escaped;
  for (char c : label) {
    // Example: "a_b" becomes "a__b".
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

}  // namespace quibrel::app
