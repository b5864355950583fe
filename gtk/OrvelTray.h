#pragma once
// The trainer's icon in the notification area, over GtkStatusIcon (XEmbed system tray).
//
// Create() adds the icon with its tip; Remove() takes it out. Left-button activation, the
// right-button popup request and the tooltip's query (the pointer rests on the icon) are reported
// through the callbacks given at construction, on the main thread. Main thread only.

#include <functional>
#include <string>

#include "app/Ports.h"
#include "gtk/GlibHandles.h"

typedef struct _GtkStatusIcon GtkStatusIcon;

namespace quibrel::gtk {

class OrvelTray : public app::TrayIcon {
 public:
  // `icon_path`: an image file for the icon; a themed fallback is used when it cannot be loaded.
  // `on_hover` may be empty.
  OrvelTray(std::string icon_path, std::function<void()> on_left_click,
            std::function<void(unsigned button, unsigned time)> on_right_click,
            std::function<void()> on_hover = {});
  ~OrvelTray() override;

  void Create(const std::string& tip) override;
  void Remove() override;
  bool Exists() const override { return static_cast<bool>(icon_); }
  void ShowTip(const std::string& tip) override;

  // Whether a tray host currently shows the icon.
  bool Embedded() const;

  // The tip as the tray shows it: at most kTipBytes bytes, never cut inside a UTF-8 sequence.
  static constexpr size_t kTipBytes = 63;
  static std::string BoundTip(const std::string& tip);

 private:
  static void OnActivate(GtkStatusIcon*, void* self);
  static void OnPopup(GtkStatusIcon*, unsigned button, unsigned time, void* self);
  static int OnQueryTooltip(GtkStatusIcon*, int x, int y, int keyboard, void* tooltip, void* self);

  std::string icon_path_;
  std::function<void()> on_left_click_;
  std::function<void(unsigned, unsigned)> on_right_click_;
  std::function<void()> on_hover_;
  ObjectPtr<GtkStatusIcon> icon_;
  // The tooltip ShowTip gave, kept for an icon made again; empty: Create's tip.
  std::string shown_tip_;
};

}  // namespace quibrel::gtk
