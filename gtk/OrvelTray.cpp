#include "gtk/OrvelTray.h"

#include <gtk/gtk.h>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {
constexpr uint32_t kLineCreate = 68;
constexpr uint32_t kLineRemove = 23;
}  // namespace

OrvelTray::OrvelTray(std::string icon_path, std::function<void()> on_left_click,
                     std::function<void(unsigned, unsigned)> on_right_click, std::function<void()> on_hover)
    : icon_path_(std::move(icon_path)),
      on_left_click_(std::move(on_left_click)),
      on_right_click_(std::move(on_right_click)),
      on_hover_(std::move(on_hover)) {}

OrvelTray::~OrvelTray() = default;

std::string OrvelTray::BoundTip(const std::string& tip) {
  if (tip.size() <= kTipBytes) return tip;
  size_t end = kTipBytes;
  // Step back over continuation bytes so a multi-byte character is dropped whole.
  while (end > 0 && (static_cast<unsigned char>(tip[end]) & 0xC0) == 0x80) --end;
  return tip.substr(0, end);
}

void OrvelTray::Create(const std::string& tip) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  ObjectPtr<GtkStatusIcon> owned;
  if (ObjectPtr<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_file(icon_path_.c_str(), nullptr)}) {
    owned.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
  } else {
    owned.reset(gtk_status_icon_new_from_icon_name("dialog-question"));
  }
  if (!owned) RaiseMessage(source::kOrvelTray, kLineCreate, "Can't create tray-icon");
  GtkStatusIcon* icon = owned.get();
  const std::string bounded = BoundTip(tip);
  gtk_status_icon_set_title(icon, bounded.c_str());
  // No gtk_status_icon_set_name: on an icon already docked it unrealizes and realizes the tray
  // window, which breaks GDK's update freeze on every re-add. The window class comes from the
  // program name, "Quibrel", all the same.
  const std::string tooltip = shown_tip_.empty() ? bounded : shown_tip_;
  if (!tooltip.empty()) gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  g_signal_connect(icon, "activate", G_CALLBACK(&OrvelTray::OnActivate), this);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(&OrvelTray::OnPopup), this);
  g_signal_connect(icon, "query-tooltip", G_CALLBACK(&OrvelTray::OnQueryTooltip), this);
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  icon_ = std::move(owned);
}

void OrvelTray::ShowTip(const std::string& tip) {
  const std::string bounded = BoundTip(tip);
  if (bounded == shown_tip_) return;
  shown_tip_ = bounded;
  if (!icon_ || bounded.empty()) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_tooltip_text(icon_.get(), bounded.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void OrvelTray::Remove() {
  if (!icon_) RaiseMessage(source::kOrvelTray, kLineRemove, "Can't destroy tray-icon");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(icon_.get(), FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_handlers_disconnect_by_data(icon_.get(), this);
  icon_.reset();
}

bool OrvelTray::Embedded() const {
  if (!icon_) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return gtk_status_icon_is_embedded(icon_.get());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void OrvelTray::OnActivate(GtkStatusIcon*, void* self) {
  Guarded([&] { static_cast<OrvelTray*>(self)->on_left_click_(); });
}

void OrvelTray::OnPopup(GtkStatusIcon*, unsigned button, unsigned time, void* self) {
  Guarded([&] { static_cast<OrvelTray*>(self)->on_right_click_(button, time); });
}

// The query tells that the pointer rests on the icon; the tip shown stays the text set on it.
int OrvelTray::OnQueryTooltip(GtkStatusIcon* icon, int, int, int keyboard, void* tooltip, void* self) {
  auto* tray = static_cast<OrvelTray*>(self);
  if (!keyboard && tray->on_hover_) Guarded([&] { tray->on_hover_(); });
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* text = gtk_status_icon_get_tooltip_text(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!text) return FALSE;
  gtk_tooltip_set_text(static_cast<GtkTooltip*>(tooltip), text);
  g_free(text);
  return TRUE;
}

}  // namespace quibrel::gtk
