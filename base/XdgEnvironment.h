#pragma once
// The XDG base-directory variables as this process and its children use them. The rules ask
// that a value which is not an absolute path be ignored; our own folder resolution does, but
// the toolkit, the web engine and started programs read the variables too. Cleaning the
// environment once, before any of them runs, makes every part see the same folders.

namespace quibrel {

// Unsets each of XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_STATE_HOME whose value is not an absolute path, and drops the entries that are not
// absolute from XDG_DATA_DIRS and XDG_CONFIG_DIRS (unset when none is left). Call at the start of
// main, before any thread exists: the environment is not safe to change beside other threads.
void IgnoreRelativeXdgVariables();

}  // namespace quibrel
